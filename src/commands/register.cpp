#include "commands/panel/panel.hpp"

namespace commands {

void register_theme_commands();
void register_path_commands();
void register_config_commands();
void register_log_commands();
void register_config_store_commands();
void register_config_backup_commands();
void register_gateway_service_commands();
void register_device_commands();
void register_pairing_commands();
void register_diagnose_commands();
void register_version_commands();
void register_node_commands();
void register_git_commands();
void register_doctor_commands();
void register_models_commands();
void register_upgrade_commands();
void register_uninstall_commands();
void register_agent_commands();
void register_messaging_commands();
void register_memory_commands();
void register_knowledge_commands();
void register_skills_commands();
void register_assistant_commands();
void register_hermes_commands();
void register_plugin_hub_commands();

void register_all_commands() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_theme_commands();
    register_path_commands();
    register_config_commands();
    register_log_commands();
    register_config_store_commands();
    register_config_backup_commands();
    register_gateway_service_commands();
    register_device_commands();
    register_pairing_commands();
    register_diagnose_commands();
    register_version_commands();
    register_node_commands();
    register_git_commands();
    register_doctor_commands();
    register_models_commands();
    register_upgrade_commands();
    register_uninstall_commands();
    register_agent_commands();
    register_messaging_commands();
    register_memory_commands();
    register_knowledge_commands();
    register_skills_commands();
    register_assistant_commands();
    register_hermes_commands();
    register_plugin_hub_commands();
  });
}

}  // namespace commands
