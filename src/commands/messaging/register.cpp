// Registers the messaging commands: channels, bindings, channel plugins and their checks, channel
// actions and the plugin hub.
#include "commands/messaging/messaging.hpp"

namespace commands {

void register_plugin_hub_commands();

void register_messaging_commands() {
  register_channel_commands();
  register_messaging_binding_commands();
  register_messaging_plugin_commands();
  register_messaging_install_commands();
  register_messaging_version_commands();
  register_messaging_verify_commands();
  register_messaging_diagnose_commands();
  register_messaging_action_commands();
  register_plugin_hub_commands();
}

}  // namespace commands
