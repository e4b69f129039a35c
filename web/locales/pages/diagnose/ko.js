// Texts of the page group pages.diagnose (ko).
export default {};
