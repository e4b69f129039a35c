// Texts of the page group pages.dashboard (de).
export default {};
