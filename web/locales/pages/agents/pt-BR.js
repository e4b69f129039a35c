// Texts of the page group pages.agents (pt-BR).
export default {};
