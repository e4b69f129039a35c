// Texts of the page group pages.communication (es).
export default {};
