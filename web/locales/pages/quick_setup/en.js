// Texts of the page group pages.quick_setup (en).
export default {};
