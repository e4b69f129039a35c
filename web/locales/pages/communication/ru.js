// Texts of the page group pages.communication (ru).
export default {};
