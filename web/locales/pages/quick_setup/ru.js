// Texts of the page group pages.quick_setup (ru).
export default {};
