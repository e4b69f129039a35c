// Texts of the page group pages.about (zh-CN).
export default {};
