// Texts of the page group pages.services (fr).
export default {};
