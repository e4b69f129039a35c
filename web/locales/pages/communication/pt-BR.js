// Texts of the page group pages.communication (pt-BR).
export default {};
