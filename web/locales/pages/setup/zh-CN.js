// Texts of the page group pages.setup (zh-CN).
export default {};
