// Texts of the page group pages.diagnose (en).
export default {};
