// Texts of the page group pages.mcp (de).
export default {};
