// Texts of the page group pages.agents (ru).
export default {};
