// Texts of the page group pages.quick_setup (zh-TW).
export default {};
