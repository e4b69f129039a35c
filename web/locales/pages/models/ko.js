// Texts of the page group pages.models (ko).
export default {};
