// Texts of the page group pages.services (de).
export default {};
