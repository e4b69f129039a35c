// Texts of the page group pages.gateway (en).
export default {};
