// Texts of the page group pages.diagnose (pt-BR).
export default {};
