// Texts of the page group pages.diagnose (zh-CN).
export default {};
