// Texts of the page group pages.dashboard (ko).
export default {};
