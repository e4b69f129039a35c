// Texts of the page group pages.about (es).
export default {};
