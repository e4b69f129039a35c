// Texts of the page group pages.quick_setup (ko).
export default {};
