// Texts of the page group pages.settings (es).
export default {};
