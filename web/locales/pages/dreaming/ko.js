// Texts of the page group pages.dreaming (ko).
export default {};
