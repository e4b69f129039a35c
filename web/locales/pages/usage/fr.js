// Texts of the page group pages.usage (fr).
export default {};
