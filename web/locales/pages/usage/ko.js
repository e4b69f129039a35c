// Texts of the page group pages.usage (ko).
export default {};
