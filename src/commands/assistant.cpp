// The assistant's local tools: commands, files, processes, ports, system facts, images.
#include "commands/mod.hpp"

namespace commands {

void register_assistant_commands() {}

}  // namespace commands
