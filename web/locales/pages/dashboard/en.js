// Texts of the page group pages.dashboard (en).
export default {};
