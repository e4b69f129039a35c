// Texts of the page group pages.diagnose (fr).
export default {};
