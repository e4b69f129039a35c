// Texts of the page group pages.dreaming (en).
export default {};
