// Texts of the page group pages.communication (zh-CN).
export default {};
