// Texts of the page group pages.usage (pt-BR).
export default {};
