// Texts of the page group pages.agents (fr).
export default {};
