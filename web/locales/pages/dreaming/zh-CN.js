// Texts of the page group pages.dreaming (zh-CN).
export default {};
