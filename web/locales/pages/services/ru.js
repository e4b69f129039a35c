// Texts of the page group pages.services (ru).
export default {};
