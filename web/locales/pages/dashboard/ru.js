// Texts of the page group pages.dashboard (ru).
export default {};
