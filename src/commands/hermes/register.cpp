#include "commands/hermes/agent_api.hpp"

namespace hermes {

void register_agent_api_commands() {
  register_run_commands();
  register_proxy_commands();
  register_log_commands();
  register_session_commands();
  register_skill_memory_commands();
}

}  // namespace hermes
