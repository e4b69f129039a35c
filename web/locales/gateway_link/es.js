// Texts of the page's gateway connection, comp_gateway_link (es).
export default {};
