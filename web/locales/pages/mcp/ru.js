// Texts of the page group pages.mcp (ru).
export default {};
