// Texts of the page group pages.models (en).
export default {};
