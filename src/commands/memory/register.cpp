// Registers the commands on an agent's memory files.
#include "commands/memory/memory.hpp"

namespace commands {

void register_memory_commands() { register_memory_file_commands(); }

}  // namespace commands
