// Texts of the page group pages.setup (zh-TW).
export default {};
