// Texts of the page group pages.models (es).
export default {};
