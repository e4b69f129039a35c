// Texts of the page group pages.about (en).
export default {};
