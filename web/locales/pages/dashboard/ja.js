// Texts of the page group pages.dashboard (ja).
export default {};
