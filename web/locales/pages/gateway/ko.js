// Texts of the page group pages.gateway (ko).
export default {};
