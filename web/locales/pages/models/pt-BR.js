// Texts of the page group pages.models (pt-BR).
export default {};
