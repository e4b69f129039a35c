// Texts of the page group pages.quick_setup (pt-BR).
export default {};
