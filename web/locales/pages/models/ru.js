// Texts of the page group pages.models (ru).
export default {};
