// Texts of the page group pages.services (ko).
export default {};
