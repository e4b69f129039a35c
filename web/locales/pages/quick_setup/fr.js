// Texts of the page group pages.quick_setup (fr).
export default {};
