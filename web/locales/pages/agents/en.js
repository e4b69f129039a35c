// Texts of the page group pages.agents (en).
export default {};
