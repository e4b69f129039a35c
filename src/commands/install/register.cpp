// Registers the commands that find, install, upgrade and remove OpenClaw and its prerequisites.
#include "commands/install/upgrade.hpp"

namespace commands {

void register_version_commands();
void register_node_commands();
void register_git_commands();
void register_uninstall_commands();

void register_install_commands() {
  register_version_commands();
  register_node_commands();
  register_git_commands();
  register_upgrade_commands();
  register_uninstall_commands();
}

}  // namespace commands
