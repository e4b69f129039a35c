// Texts of the page group pages.agents (zh-TW).
export default {};
