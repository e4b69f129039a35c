// Texts of the page group pages.agents (ko).
export default {};
