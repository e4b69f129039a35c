// Texts of the page group pages.dreaming (zh-TW).
export default {};
