// Texts of the page group pages.usage (ja).
export default {};
