// Texts of the page group pages.memory (ko).
export default {};
