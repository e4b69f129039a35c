// Texts of the page group pages.about (ru).
export default {};
