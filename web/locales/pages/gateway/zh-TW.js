// Texts of the page group pages.gateway (zh-TW).
export default {};
