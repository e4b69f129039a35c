// Texts of the page group pages.settings (zh-CN).
export default {};
