// Texts of the page group pages.communication (de).
export default {};
