// Texts of the agent wizard's shared options, comp_agent_wizard (fr).
export default {};
