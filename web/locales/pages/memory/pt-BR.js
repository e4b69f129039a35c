// Texts of the page group pages.memory (pt-BR).
export default {};
