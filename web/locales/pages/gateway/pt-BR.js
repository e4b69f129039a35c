// Texts of the page group pages.gateway (pt-BR).
export default {};
