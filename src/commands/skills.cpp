// Skills: roots, scan, removal, dependency install and validation.
#include "commands/mod.hpp"

namespace commands {

void register_skills_commands() {}

}  // namespace commands
