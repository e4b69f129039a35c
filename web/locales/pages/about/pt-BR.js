// Texts of the page group pages.about (pt-BR).
export default {};
