// Texts of the page group pages.about (ko).
export default {};
