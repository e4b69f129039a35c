// The list of command areas; each area registers its own handlers in <area>/register.cpp.
#include "commands/register.hpp"

#include <mutex>

namespace commands {

// Declared here rather than through headers, so each area must define its function with exactly
// this signature in namespace commands, or linking fails.
void register_panel_commands();
void register_config_commands();
void register_gateway_commands();
void register_install_commands();
void register_models_commands();
void register_agents_commands();
void register_memory_commands();
void register_knowledge_commands();
void register_messaging_commands();
void register_skills_commands();
void register_assistant_commands();
void register_hermes_commands();

void register_all_commands() {
  static std::once_flag once;
  // Later calls do nothing, and a concurrent caller waits until the first has finished. If a
  // registration throws, the flag stays unset and the next call starts again from the top.
  std::call_once(once, [] {
    register_panel_commands();
    register_config_commands();
    register_gateway_commands();
    register_install_commands();
    register_models_commands();
    register_agents_commands();
    register_memory_commands();
    register_knowledge_commands();
    register_messaging_commands();
    register_skills_commands();
    register_assistant_commands();
    register_hermes_commands();
  });
}

}  // namespace commands
