// Texts of the page group pages.setup (pt-BR).
export default {};
