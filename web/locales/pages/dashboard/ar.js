// Texts of the page group pages.dashboard (ar).
export default {};
