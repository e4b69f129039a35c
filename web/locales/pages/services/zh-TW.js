// Texts of the page group pages.services (zh-TW).
export default {};
