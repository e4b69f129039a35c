// Texts of the page group pages.communication (ko).
export default {};
