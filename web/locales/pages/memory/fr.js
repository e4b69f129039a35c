// Texts of the page group pages.memory (fr).
export default {};
