// Texts of the page group pages.settings (de).
export default {};
