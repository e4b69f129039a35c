// Registers the model-provider commands.
#include "commands/models/probe.hpp"

namespace commands {

void register_models_commands() { register_probe_commands(); }

}  // namespace commands
