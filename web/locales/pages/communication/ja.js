// Texts of the page group pages.communication (ja).
export default {};
