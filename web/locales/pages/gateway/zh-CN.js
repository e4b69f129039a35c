// Texts of the page group pages.gateway (zh-CN).
export default {};
