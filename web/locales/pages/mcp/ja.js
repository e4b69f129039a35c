// Texts of the page group pages.mcp (ja).
export default {};
