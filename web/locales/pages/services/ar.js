// Texts of the page group pages.services (ar).
export default {};
