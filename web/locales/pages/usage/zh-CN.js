// Texts of the page group pages.usage (zh-CN).
export default {};
