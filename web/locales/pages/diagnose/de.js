// Texts of the page group pages.diagnose (de).
export default {};
