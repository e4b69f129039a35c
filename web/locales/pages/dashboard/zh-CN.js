// Texts of the page group pages.dashboard (zh-CN).
export default {};
