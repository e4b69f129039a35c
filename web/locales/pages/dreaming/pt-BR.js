// Texts of the page group pages.dreaming (pt-BR).
export default {};
