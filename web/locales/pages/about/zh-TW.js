// Texts of the page group pages.about (zh-TW).
export default {};
