// Agent workspaces designed by the wizard: generation preview and apply.
#include "commands/mod.hpp"

namespace commands {

void register_agent_workspace_commands() {}

}  // namespace commands
