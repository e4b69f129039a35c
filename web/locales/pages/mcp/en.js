// Texts of the page group pages.mcp (en).
export default {};
