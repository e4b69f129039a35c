// Texts of the page group pages.agents (ja).
export default {};
