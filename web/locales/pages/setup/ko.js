// Texts of the page group pages.setup (ko).
export default {};
