// Texts of the page group pages.setup (es).
export default {};
