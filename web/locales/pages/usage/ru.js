// Texts of the page group pages.usage (ru).
export default {};
