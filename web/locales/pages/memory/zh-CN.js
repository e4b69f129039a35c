// Texts of the page group pages.memory (zh-CN).
export default {};
