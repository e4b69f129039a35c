// Texts of the page group pages.memory (ru).
export default {};
