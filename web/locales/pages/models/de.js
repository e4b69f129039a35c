// Texts of the page group pages.models (de).
export default {};
