// Texts of the page group pages.services (pt-BR).
export default {};
