// Texts of the page group pages.quick_setup (es).
export default {};
