// Texts of the page group pages.dreaming (ru).
export default {};
