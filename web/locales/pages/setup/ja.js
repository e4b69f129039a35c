// Texts of the page group pages.setup (ja).
export default {};
