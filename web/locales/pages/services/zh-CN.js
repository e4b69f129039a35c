// Texts of the page group pages.services (zh-CN).
export default {};
