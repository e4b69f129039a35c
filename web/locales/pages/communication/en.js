// Texts of the page group pages.communication (en).
export default {};
