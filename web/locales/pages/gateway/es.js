// Texts of the page group pages.gateway (es).
export default {};
