// Texts of the page group pages.models (zh-TW).
export default {};
