// The command areas, one folder each below src/commands/; every area registers its own handlers
// in its register.cpp, and register.cpp here lists the areas.
#pragma once

namespace commands {

// Installs the handlers of every command this build implements.
void register_all_commands();

}  // namespace commands
