// Texts of the page group pages.settings (en).
export default {};
