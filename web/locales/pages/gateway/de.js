// Texts of the page group pages.gateway (de).
export default {};
