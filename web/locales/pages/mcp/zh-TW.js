// Texts of the page group pages.mcp (zh-TW).
export default {};
