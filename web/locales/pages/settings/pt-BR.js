// Texts of the page group pages.settings (pt-BR).
export default {};
