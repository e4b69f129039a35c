// Texts of the page group pages.models (fr).
export default {};
