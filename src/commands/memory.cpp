// Memory files of an agent's workspace: list, read, write, delete, export.
#include "commands/mod.hpp"

namespace commands {

void register_memory_commands() {}

}  // namespace commands
