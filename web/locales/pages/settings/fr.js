// Texts of the page group pages.settings (fr).
export default {};
