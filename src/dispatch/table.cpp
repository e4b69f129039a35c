// Every command the page may call: name, execution kind, owning area and parameters in order.
#include <unordered_map>

#include "dispatch/command.hpp"

namespace dispatch {
namespace {

using enum ArgType;
// Rows marked S run inside dispatch_command on the calling thread, and their reply is sent before
// it returns. A handler that waits on a process or the network would hold that thread for the
// whole wait, so such a command belongs under A or D.
constexpr Kind S = Kind::Sync;
// Rows marked A go to core::spawn_task. Several can run at once and finish in a different order
// from their calls, so handlers that share state need their own locking, and the page cannot rely
// on the order of replies.
constexpr Kind A = Kind::Async;
// Rows marked D get a new detached thread for each call, so a long plug-in installation does not
// occupy a pool worker. Nothing joins the thread or limits how many run together; two calls of
// install_plugin run side by side unless the handler prevents it.
constexpr Kind D = Kind::Dedicated;
// Shared by the rows whose handler needs an AppHandle. convert_args fills it in without looking at
// the payload, so the page does not send it and it cannot be reported as missing. The handler
// finds it in Args under this parameter's key, so a second one in the same row would add nothing.
const Param APP{"", App};

// Parameter keys must match the page's JSON spelling exactly, since convert_args looks them up as
// written. For read_log_tail, a payload with only logName gives the text and an empty lines value;
// one with only lines fails with "missing required key logName"; and a lines of -1 is refused as
// out of range for u32. Parameter order decides which failure is reported first. A new row also
// needs a register_handler call, or its command answers with the not-implemented error, and its
// handler must read each key with the accessor for the type given here.
std::vector<CommandDef> build_table() {
  return {
      // Panel core: user style sheet, log viewer, search path.
      {"read_user_css", S, 1, {}},
      {"write_user_css", S, 1, {{"content", Text}}},
      {"get_user_css_path", S, 1, {}},
      {"read_log_tail", S, 1, {{"logName", Text}, {"lines", OptU32}}},
      {"search_log", S, 1, {{"logName", Text}, {"query", Text}, {"maxResults", OptU32}}},
      {"invalidate_path_cache", S, 1, {}},

      // OpenClaw installation and configuration.
      {"auto_install_git", A, 2, {APP}},
      {"check_git", A, 2, {}},
      {"check_installation", S, 2, {}},
      {"check_node", A, 2, {}},
      {"check_node_at_path", A, 2, {{"nodeDir", Text}}},
      {"check_panel_update", A, 2, {}},
      {"configure_git_https", A, 2, {}},
      {"create_backup", S, 2, {}},
      {"delete_backup", S, 2, {{"name", Text}}},
      {"doctor_check", A, 2, {}},
      {"doctor_fix", A, 2, {}},
      {"get_npm_registry", S, 2, {}},
      {"get_openclaw_dir", S, 2, {}},
      {"get_status_summary", A, 2, {}},
      {"get_version_info", A, 2, {}},
      {"init_openclaw_config", S, 2, {}},
      {"install_gateway", A, 2, {}},
      {"list_backups", S, 2, {}},
      {"list_openclaw_versions", A, 2, {{"source", Text}}},
      {"list_remote_models", A, 2, {{"baseUrl", Text}, {"apiKey", Text}, {"apiType", OptText}}},
      {"patch_model_vision", S, 2, {}},
      {"read_mcp_config", S, 2, {}},
      {"read_openclaw_config", S, 2, {}},
      {"read_panel_config", S, 2, {}},
      {"read_swarm_sessions", S, 2, {}},
      {"reload_gateway", A, 2, {}},
      {"restart_gateway", A, 2, {}},
      {"restore_backup", S, 2, {{"name", Text}}},
      {"save_custom_node_path", S, 2, {{"nodeDir", Text}}},
      {"scan_git_paths", A, 2, {}},
      {"scan_node_paths", A, 2, {}},
      {"set_npm_registry", S, 2, {{"registry", Text}}},
      {"test_model", A, 2, {{"baseUrl", Text}, {"apiKey", Text}, {"modelId", Text}, {"apiType", OptText}}},
      {"test_proxy", A, 2, {{"url", OptText}}},
      {"uninstall_gateway", S, 2, {}},
      {"uninstall_openclaw", A, 2, {APP, {"cleanConfig", Bool}}},
      {"upgrade_openclaw", A, 2, {APP, {"source", Text}, {"version", OptText}, {"method", Text}}},
      {"write_env_file", S, 2, {{"path", Text}, {"config", Text}}},
      {"write_mcp_config", S, 2, {{"config", Json}}},
      {"write_openclaw_config", S, 2, {{"config", Json}}},
      {"write_panel_config", S, 2, {{"config", Json}}},
      {"write_swarm_sessions", S, 2, {{"data", Json}}},

      // Gateway supervision and device connection.
      {"auto_pair_device", S, 3, {}},
      {"check_pairing_status", S, 3, {}},
      {"claim_gateway", A, 3, {}},
      {"create_connect_frame", S, 3, {{"nonce", Text}, {"gatewayToken", Text}}},
      {"diagnose_gateway_connection", A, 3, {}},
      {"get_services_status", A, 3, {}},
      {"guardian_status", S, 3, {}},
      {"probe_gateway_port", A, 3, {}},
      {"reset_guardian", S, 3, {}},
      {"restart_service", A, 3, {{"label", Text}}},
      {"start_service", A, 3, {{"label", Text}}},
      {"stop_service", A, 3, {{"label", Text}}},

      // Agents, workspaces, memory and knowledge base.
      {"add_agent", A, 4, {{"name", Text}, {"model", Text}, {"workspace", OptText}}},
      {"apply_agent_workspace_generation", A, 4, {{"payload", Json}}},
      {"backup_agent", S, 4, {{"id", Text}}},
      {"delete_agent", A, 4, {{"id", Text}}},
      {"delete_memory_file", A, 4, {{"path", Text}, {"agentId", OptText}}},
      {"detect_agents", A, 4, {}},
      {"export_memory_zip", A, 4, {{"category", Text}, {"agentId", OptText}}},
      {"kb_add_file", A, 4, {{"kbId", Text}, {"sourcePath", Text}}},
      {"kb_add_text", A, 4, {{"kbId", Text}, {"name", Text}, {"content", Text}}},
      {"kb_check_extract_tools", A, 4, {}},
      {"kb_create_library", A, 4, {{"name", Text}, {"desc", Text}}},
      {"kb_delete_file", A, 4, {{"kbId", Text}, {"fileName", Text}}},
      {"kb_delete_library", A, 4, {{"id", Text}}},
      {"kb_list_files", A, 4, {{"kbId", Text}}},
      {"kb_list_libraries", A, 4, {}},
      {"kb_read_file", A, 4, {{"kbId", Text}, {"fileName", Text}}},
      {"kb_sync_to_agent", A, 4, {{"kbId", Text}, {"agentId", Text}}},
      {"kb_update_library", A, 4, {{"id", Text}, {"name", OptText}, {"desc", OptText}, {"enabled", OptBool}}},
      {"list_agents", A, 4, {}},
      {"list_memory_files", A, 4, {{"category", Text}, {"agentId", OptText}}},
      {"preview_agent_workspace_generation", A, 4, {{"payload", Json}}},
      {"read_memory_file", A, 4, {{"path", Text}, {"agentId", OptText}}},
      {"update_agent_identity", S, 4, {{"id", Text}, {"name", OptText}, {"emoji", OptText}}},
      {"update_agent_model", S, 4, {{"id", Text}, {"model", Text}}},
      {"write_memory_file", A, 4, {{"path", Text}, {"content", Text}, {"category", OptText}, {"agentId", OptText}}},

      // Messaging channels and plugins.
      {"check_plugin_version_status", A, 5, {{"pluginId", Text}, {"npmPackage", Text}}},
      {"check_weixin_plugin_status", A, 5, {}},
      {"delete_agent_binding", A, 5, {APP, {"agentId", Text}, {"channel", Text}, {"accountId", OptText}}},
      {"diagnose_channel", A, 5, {{"platform", Text}, {"accountId", OptText}}},
      {"get_channel_plugin_status", A, 5, {{"pluginId", Text}}},
      {"install_channel_plugin", D, 5, {APP, {"packageName", Text}, {"pluginId", Text}}},
      {"install_plugin", D, 5, {{"packageName", Text}}},
      {"install_qqbot_plugin", D, 5, {APP}},
      {"list_all_bindings", A, 5, {}},
      {"list_all_plugins", A, 5, {}},
      {"list_configured_platforms", A, 5, {}},
      {"pairing_approve_channel", D, 5, {{"channel", Text}, {"code", Text}, {"notify", Bool}}},
      {"pairing_list_channel", D, 5, {{"channel", Text}}},
      {"read_platform_config", A, 5, {{"platform", Text}, {"accountId", OptText}}},
      {"remove_messaging_platform", A, 5, {APP, {"platform", Text}, {"accountId", OptText}}},
      {"repair_qqbot_channel_setup", D, 5, {APP}},
      {"run_channel_action", D, 5, {APP, {"platform", Text}, {"action", Text}}},
      {"save_agent_binding", A, 5,
       {APP, {"agentId", Text}, {"channel", Text}, {"accountId", OptText}, {"bindingConfig", Json}}},
      {"save_messaging_platform", A, 5,
       {APP, {"platform", Text}, {"form", Json}, {"accountId", OptText}, {"agentId", OptText},
        {"originalAccountId", OptText}}},
      {"toggle_messaging_platform", A, 5, {APP, {"platform", Text}, {"enabled", Bool}}},
      {"toggle_plugin", A, 5, {{"pluginId", Text}, {"enabled", Bool}}},
      {"verify_bot_token", A, 5, {{"platform", Text}, {"form", Json}}},

      // Skills and skill hub.
      {"vovorozo_index", A, 6, {}},
      {"vovorozo_install", A, 6, {{"slug", Text}, {"agentId", OptText}}},
      {"vovorozo_search", A, 6, {{"query", Text}, {"limit", OptU32}}},
      {"skills_check", A, 6, {}},
      {"skills_info", A, 6, {{"name", Text}, {"agentId", OptText}}},
      {"skills_install_dep", A, 6, {{"kind", Text}, {"spec", Json}}},
      {"skills_list", A, 6, {{"agentId", OptText}}},
      {"skills_uninstall", A, 6, {{"name", Text}, {"agentId", OptText}}},
      {"skills_validate", A, 6, {{"name", Text}}},

      // Hermes Agent engine.
      {"check_hermes", A, 7, {}},
      {"check_python", A, 7, {}},
      {"configure_hermes", A, 7, {APP, {"provider", Text}, {"apiKey", Text}, {"model", OptText}, {"baseUrl", OptText}}},
      {"hermes_agent_run", A, 7,
       {APP, {"input", Text}, {"sessionId", OptText}, {"conversationHistory", OptJson}, {"instructions", OptText}}},
      {"hermes_api_proxy", A, 7, {{"method", Text}, {"path", Text}, {"body", OptText}, {"headers", OptJson}}},
      {"hermes_detect_environments", A, 7, {}},
      {"hermes_fetch_models", A, 7, {{"baseUrl", Text}, {"apiKey", Text}, {"apiType", OptText}}},
      {"hermes_gateway_action", A, 7, {APP, {"action", Text}}},
      {"hermes_health_check", A, 7, {}},
      {"hermes_logs_list", A, 7, {}},
      {"hermes_logs_read", A, 7, {{"name", Text}, {"lines", OptU64}, {"level", OptText}}},
      {"hermes_memory_read", A, 7, {{"type", OptText}}},
      {"hermes_memory_write", A, 7, {{"type", OptText}, {"content", Text}}},
      {"hermes_read_config", A, 7, {}},
      {"hermes_session_delete", A, 7, {{"sessionId", Text}}},
      {"hermes_session_detail", A, 7, {{"sessionId", Text}}},
      {"hermes_session_rename", A, 7, {{"sessionId", Text}, {"title", Text}}},
      {"hermes_sessions_list", A, 7, {{"source", OptText}, {"limit", OptU64}}},
      {"hermes_set_gateway_url", A, 7, {{"url", OptText}}},
      {"hermes_skill_detail", A, 7, {{"filePath", Text}}},
      {"hermes_skills_list", A, 7, {}},
      {"hermes_update_model", A, 7, {{"model", Text}}},
      {"install_hermes", A, 7, {APP, {"method", Text}, {"extras", TextList}}},
      {"uninstall_hermes", A, 7, {{"cleanConfig", Bool}}},
      {"update_hermes", A, 7, {APP}},

      // Doctor assistant tools.
      {"assistant_check_port", A, 8, {{"port", U16}}},
      {"assistant_delete_image", A, 8, {{"id", Text}}},
      {"assistant_ensure_data_dir", A, 8, {}},
      {"assistant_exec", A, 8, {{"command", Text}, {"cwd", OptText}}},
      {"assistant_fetch_url", A, 8, {{"url", Text}}},
      {"assistant_list_dir", A, 8, {{"path", Text}}},
      {"assistant_list_processes", A, 8, {{"filter", OptText}}},
      {"assistant_load_image", A, 8, {{"id", Text}}},
      {"assistant_read_file", A, 8, {{"path", Text}}},
      {"assistant_save_image", A, 8, {{"id", Text}, {"data", Text}}},
      {"assistant_system_info", A, 8, {}},
      {"assistant_web_search", A, 8, {{"query", Text}, {"maxResults", OptU64}}},
      {"assistant_write_file", A, 8, {{"path", Text}, {"content", Text}}},
  };
}

}  // namespace

// The vector must stay unchanged once built. The index in find_command and tasks started by
// dispatch_command hold addresses of its rows, and adding a row later could move the storage and
// leave them dangling.
const std::vector<CommandDef>& command_table() {
  // Built on the first call, and the language makes concurrent first callers wait for that one
  // build. Window mode ends with std::_Exit, which skips static destructors, so tasks still using
  // a row at that point do not lose it.
  static const std::vector<CommandDef> table = build_table();
  return table;
}

// Matching is exact and case-sensitive: "check_git" finds its row, while "Check_Git" gives null.
// Callers must test for null, as dispatch does by returning false and register_handler by
// throwing. A pointer that is returned stays valid while the static table lives, which is what
// lets asynchronous calls borrow the row.
const CommandDef* find_command(std::string_view name) {
  // The lambda runs once, on the first lookup. Afterwards the map is only read, so lookups from
  // several threads need no lock. Because it calls command_table, the table is complete before the
  // index is, and at a normal exit the index is destroyed first.
  static const auto index = [] {
    // View keys let a lookup work from the caller's string_view without building a std::string.
    // They own no text and depend on the names in the table.
    std::unordered_map<std::string_view, const CommandDef*> m;
    // The loop variable must stay a reference: with a copy, &c would be the address of a temporary
    // row that is gone after each step. emplace keeps the first entry for a name, so a later row
    // with the same name would never be found.
    for (const auto& c : command_table()) m.emplace(c.name, &c);
    return m;
  }();
  // The argument is only read during this call, so the caller's text need not outlive it.
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace dispatch
