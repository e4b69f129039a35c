// Registers the Hermes Agent commands: the checks, the gateway, the configuration, the install and
// what the pages reach through the agent's API.
#include "commands/hermes/agent_api.hpp"
#include "commands/hermes/gateway.hpp"
#include "commands/hermes/install.hpp"

namespace hermes {

void register_agent_api_commands() {
  register_run_commands();
  register_proxy_commands();
  register_log_commands();
  register_session_commands();
  register_skill_memory_commands();
}

}  // namespace hermes

namespace commands {

void register_hermes_check_commands();

void register_hermes_commands() {
  register_hermes_check_commands();
  hermes::register_gateway_commands();
  hermes::register_configure_commands();
  hermes::register_install_commands();
  hermes::register_agent_api_commands();
}

}  // namespace commands
