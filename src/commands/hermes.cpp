// Hermes Agent: runtime, checks and configuration.
#include "commands/mod.hpp"

namespace commands {

void register_hermes_commands() {}

}  // namespace commands
