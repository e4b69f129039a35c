// Texts of the page group pages.dreaming (ja).
export default {};
