// Texts of the page group pages.quick_setup (zh-CN).
export default {};
