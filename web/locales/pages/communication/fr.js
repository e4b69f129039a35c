// Texts of the page group pages.communication (fr).
export default {};
