// Texts of the page group pages.setup (fr).
export default {};
