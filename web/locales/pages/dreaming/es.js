// Texts of the page group pages.dreaming (es).
export default {};
