// Texts of the page group pages.services (en).
export default {};
