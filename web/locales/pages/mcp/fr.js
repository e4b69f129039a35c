// Texts of the page group pages.mcp (fr).
export default {};
