// Texts of the page group pages.mcp (es).
export default {};
