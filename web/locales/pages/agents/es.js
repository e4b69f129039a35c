// Texts of the page group pages.agents (es).
export default {};
