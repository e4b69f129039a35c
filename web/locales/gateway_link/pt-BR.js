// Texts of the page's gateway connection, comp_gateway_link (pt-BR).
export default {};
