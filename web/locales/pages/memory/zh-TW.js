// Texts of the page group pages.memory (zh-TW).
export default {};
