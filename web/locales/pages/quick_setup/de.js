// Texts of the page group pages.quick_setup (de).
export default {};
