// Texts of the page group pages.models (ja).
export default {};
