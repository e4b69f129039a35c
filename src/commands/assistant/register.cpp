// Registers the assistant's tool commands: local tools and web tools.
#include "commands/assistant/assistant.hpp"

namespace commands {

void register_assistant_commands() {
  register_assistant_tool_commands();
  register_assistant_web_commands();
}

}  // namespace commands
