// Texts of the page group pages.gateway (ar).
export default {};
