// Registers the skill commands: the local skills and the skill hub.
#include "commands/skills/hub.hpp"

namespace commands {

void register_local_skill_commands();

void register_skills_commands() {
  register_local_skill_commands();
  register_vovorozo_commands();
}

}  // namespace commands
