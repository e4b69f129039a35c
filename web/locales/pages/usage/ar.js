// Texts of the page group pages.usage (ar).
export default {};
