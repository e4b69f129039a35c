// Texts of the page group pages.quick_setup (ja).
export default {};
