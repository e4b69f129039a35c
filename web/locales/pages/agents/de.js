// Texts of the page group pages.agents (de).
export default {};
