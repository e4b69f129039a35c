// Texts of the page group pages.dreaming (ar).
export default {};
