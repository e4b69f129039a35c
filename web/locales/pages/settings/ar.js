// Texts of the page group pages.settings (ar).
export default {};
