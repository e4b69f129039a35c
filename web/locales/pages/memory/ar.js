// Texts of the page group pages.memory (ar).
export default {};
