// Texts of the page group pages.settings (ja).
export default {};
