// Texts of the page group pages.mcp (zh-CN).
export default {};
