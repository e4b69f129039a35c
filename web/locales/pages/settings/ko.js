// Texts of the page group pages.settings (ko).
export default {};
