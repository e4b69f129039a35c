// Texts of the page group pages.diagnose (ja).
export default {};
