// Texts of the page group pages.communication (zh-TW).
export default {};
