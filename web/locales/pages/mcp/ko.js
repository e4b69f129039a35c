// Texts of the page group pages.mcp (ko).
export default {};
