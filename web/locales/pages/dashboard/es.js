// Texts of the page group pages.dashboard (es).
export default {};
