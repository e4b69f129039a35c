// Texts of the page group pages.diagnose (zh-TW).
export default {};
