// Texts of the page group pages.agents (zh-CN).
export default {};
