// Texts of the page group pages.about (ar).
export default {};
