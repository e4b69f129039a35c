// Texts of the page group pages.gateway (fr).
export default {};
