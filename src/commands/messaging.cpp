// Messaging channels: the channel sections of openclaw.json, plugins and agent bindings.
#include "commands/mod.hpp"

namespace commands {

void register_messaging_commands() {}

}  // namespace commands
