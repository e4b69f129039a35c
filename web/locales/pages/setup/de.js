// Texts of the page group pages.setup (de).
export default {};
