// Texts of the page group pages.dreaming (fr).
export default {};
