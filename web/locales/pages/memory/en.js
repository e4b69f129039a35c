// Texts of the page group pages.memory (en).
export default {};
