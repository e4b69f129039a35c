// Registers the commands of OpenClaw's configuration file and its backups.
#include "commands/config/store.hpp"

namespace commands {

void register_config_commands() {
  register_config_store_commands();
  register_config_backup_commands();
}

}  // namespace commands
