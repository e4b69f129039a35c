// Texts of the page's gateway connection, comp_gateway_link (zh-CN).
export default {};
