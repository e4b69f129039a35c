// Texts of the page group pages.services (es).
export default {};
