// Texts of the page group pages.memory (ja).
export default {};
