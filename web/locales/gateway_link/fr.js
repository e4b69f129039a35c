// Texts of the page's gateway connection, comp_gateway_link (fr).
export default {};
