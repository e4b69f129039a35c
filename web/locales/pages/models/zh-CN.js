// Texts of the page group pages.models (zh-CN).
export default {};
