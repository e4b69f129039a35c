// Texts of the page group pages.settings (ru).
export default {};
