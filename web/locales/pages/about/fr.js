// Texts of the page group pages.about (fr).
export default {};
