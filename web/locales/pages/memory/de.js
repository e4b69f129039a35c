// Texts of the page group pages.memory (de).
export default {};
