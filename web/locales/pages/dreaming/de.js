// Texts of the page group pages.dreaming (de).
export default {};
