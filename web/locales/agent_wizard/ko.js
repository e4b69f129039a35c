// Texts of the agent wizard's shared options, comp_agent_wizard (ko).
export default {};
