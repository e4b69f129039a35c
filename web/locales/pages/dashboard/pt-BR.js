// Texts of the page group pages.dashboard (pt-BR).
export default {};
