// Texts of the page group pages.communication (ar).
export default {};
