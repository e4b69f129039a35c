// Texts of the page group pages.gateway (ru).
export default {};
