// Texts of the page group pages.diagnose (es).
export default {};
