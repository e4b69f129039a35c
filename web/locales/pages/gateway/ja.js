// Texts of the page group pages.gateway (ja).
export default {};
