// Texts of the page group pages.usage (zh-TW).
export default {};
