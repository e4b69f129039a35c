// Texts of the page group pages.usage (en).
export default {};
