// Texts of the page group pages.dashboard (zh-TW).
export default {};
