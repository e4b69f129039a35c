// Texts of the page group pages.about (de).
export default {};
