// Texts of the page group pages.about (ja).
export default {};
