// Texts of the page group pages.diagnose (ru).
export default {};
