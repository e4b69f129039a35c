// Registers the agent commands: the registry, the edits and backups, the detected coding-agent
// programs and the wizard's workspaces.
#include "commands/agents/agents.hpp"
#include "commands/agents/detect.hpp"

namespace commands {

void register_agent_workspace_commands();

void register_agents_commands() {
  register_agent_list_commands();
  register_agent_edit_commands();
  register_agent_detect_commands();
  register_agent_workspace_commands();
}

}  // namespace commands
