// Texts of the page group pages.setup (ar).
export default {};
