// Texts of the page group pages.setup (ru).
export default {};
