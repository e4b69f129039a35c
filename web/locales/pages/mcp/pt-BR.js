// Texts of the page group pages.mcp (pt-BR).
export default {};
