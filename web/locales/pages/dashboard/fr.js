// Texts of the page group pages.dashboard (fr).
export default {};
