// Texts of the page group pages.quick_setup (ar).
export default {};
