// Texts of the page group pages.services (ja).
export default {};
