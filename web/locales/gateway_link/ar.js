// Texts of the page's gateway connection, comp_gateway_link (ar).
export default {};
