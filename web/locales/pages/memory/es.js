// Texts of the page group pages.memory (es).
export default {};
