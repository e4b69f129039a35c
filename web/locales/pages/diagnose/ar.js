// Texts of the page group pages.diagnose (ar).
export default {};
