// Texts of the page group pages.models (ar).
export default {};
