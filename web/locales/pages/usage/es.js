// Texts of the page group pages.usage (es).
export default {};
