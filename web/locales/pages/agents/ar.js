// Texts of the page group pages.agents (ar).
export default {};
