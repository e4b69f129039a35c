// Texts of the page group pages.usage (de).
export default {};
