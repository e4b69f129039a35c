// Texts of the page group pages.setup (en).
export default {};
