// Texts of the page group pages.settings (zh-TW).
export default {};
