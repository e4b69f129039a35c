// Texts of the page group pages.mcp (ar).
export default {};
