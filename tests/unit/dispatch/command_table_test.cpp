// The command table checked row by row against an independent list of every command: its owner,
// execution kind and parameters in order. A wrong kind, a missing row or a misspelt key would send
// a command to the wrong thread or make the page's calls fail with an argument error.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/command.hpp"

namespace {

using dispatch::ArgType;
using dispatch::Kind;

// One line per command: `name kind param...`, a param being `key:type` or `app` (the application
// handle). `== N` starts the commands of owner N.
constexpr const char* kExpected = R"(
== 1
read_user_css sync
write_user_css sync content:text
get_user_css_path sync
read_log_tail sync logName:text lines:u32?
search_log sync logName:text query:text maxResults:u32?
invalidate_path_cache sync
== 2
auto_install_git async app
check_git async
check_installation sync
check_node async
check_node_at_path async nodeDir:text
check_panel_update async
configure_git_https async
create_backup sync
delete_backup sync name:text
doctor_check async
doctor_fix async
get_npm_registry sync
get_openclaw_dir sync
get_status_summary async
get_version_info async
init_openclaw_config sync
install_gateway async
list_backups sync
list_openclaw_versions async source:text
list_remote_models async baseUrl:text apiKey:text apiType:text?
patch_model_vision sync
read_mcp_config sync
read_openclaw_config sync
read_panel_config sync
read_swarm_sessions sync
reload_gateway async
restart_gateway async
restore_backup sync name:text
save_custom_node_path sync nodeDir:text
scan_git_paths async
scan_node_paths async
set_npm_registry sync registry:text
test_model async baseUrl:text apiKey:text modelId:text apiType:text?
test_proxy async url:text?
uninstall_gateway sync
uninstall_openclaw async app cleanConfig:bool
upgrade_openclaw async app source:text version:text? method:text
write_env_file sync path:text config:text
write_mcp_config sync config:json
write_openclaw_config sync config:json
write_panel_config sync config:json
write_swarm_sessions sync data:json
== 3
auto_pair_device sync
check_pairing_status sync
claim_gateway async
create_connect_frame sync nonce:text gatewayToken:text
diagnose_gateway_connection async
get_services_status async
guardian_status sync
probe_gateway_port async
reset_guardian sync
restart_service async label:text
start_service async label:text
stop_service async label:text
== 4
add_agent async name:text model:text workspace:text?
apply_agent_workspace_generation async payload:json
backup_agent sync id:text
delete_agent async id:text
delete_memory_file async path:text agentId:text?
detect_agents async
export_memory_zip async category:text agentId:text?
kb_add_file async kbId:text sourcePath:text
kb_add_text async kbId:text name:text content:text
kb_check_extract_tools async
kb_create_library async name:text desc:text
kb_delete_file async kbId:text fileName:text
kb_delete_library async id:text
kb_list_files async kbId:text
kb_list_libraries async
kb_read_file async kbId:text fileName:text
kb_sync_to_agent async kbId:text agentId:text
kb_update_library async id:text name:text? desc:text? enabled:bool?
list_agents async
list_memory_files async category:text agentId:text?
preview_agent_workspace_generation async payload:json
read_memory_file async path:text agentId:text?
update_agent_identity sync id:text name:text? emoji:text?
update_agent_model sync id:text model:text
write_memory_file async path:text content:text category:text? agentId:text?
== 5
check_plugin_version_status async pluginId:text npmPackage:text
check_weixin_plugin_status async
delete_agent_binding async app agentId:text channel:text accountId:text?
diagnose_channel async platform:text accountId:text?
get_channel_plugin_status async pluginId:text
install_channel_plugin dedicated app packageName:text pluginId:text
install_plugin dedicated packageName:text
install_qqbot_plugin dedicated app
list_all_bindings async
list_all_plugins async
list_configured_platforms async
pairing_approve_channel dedicated channel:text code:text notify:bool
pairing_list_channel dedicated channel:text
read_platform_config async platform:text accountId:text?
remove_messaging_platform async app platform:text accountId:text?
repair_qqbot_channel_setup dedicated app
run_channel_action dedicated app platform:text action:text
save_agent_binding async app agentId:text channel:text accountId:text? bindingConfig:json
save_messaging_platform async app platform:text form:json accountId:text? agentId:text? originalAccountId:text?
toggle_messaging_platform async app platform:text enabled:bool
toggle_plugin async pluginId:text enabled:bool
verify_bot_token async platform:text form:json
== 6
vovorozo_index async
vovorozo_install async slug:text agentId:text?
vovorozo_search async query:text limit:u32?
skills_check async
skills_info async name:text agentId:text?
skills_install_dep async kind:text spec:json
skills_list async agentId:text?
skills_uninstall async name:text agentId:text?
skills_validate async name:text
== 7
check_hermes async
check_python async
configure_hermes async app provider:text apiKey:text model:text? baseUrl:text?
hermes_agent_run async app input:text sessionId:text? conversationHistory:json? instructions:text?
hermes_api_proxy async method:text path:text body:text? headers:json?
hermes_detect_environments async
hermes_fetch_models async baseUrl:text apiKey:text apiType:text?
hermes_gateway_action async app action:text
hermes_health_check async
hermes_logs_list async
hermes_logs_read async name:text lines:u64? level:text?
hermes_memory_read async type:text?
hermes_memory_write async type:text? content:text
hermes_read_config async
hermes_session_delete async sessionId:text
hermes_session_detail async sessionId:text
hermes_session_rename async sessionId:text title:text
hermes_sessions_list async source:text? limit:u64?
hermes_set_gateway_url async url:text?
hermes_skill_detail async filePath:text
hermes_skills_list async
hermes_update_model async model:text
install_hermes async app method:text extras:texts
uninstall_hermes async cleanConfig:bool
update_hermes async app
== 8
assistant_check_port async port:u16
assistant_delete_image async id:text
assistant_ensure_data_dir async
assistant_exec async command:text cwd:text?
assistant_fetch_url async url:text
assistant_list_dir async path:text
assistant_list_processes async filter:text?
assistant_load_image async id:text
assistant_read_file async path:text
assistant_save_image async id:text data:text
assistant_system_info async
assistant_web_search async query:text maxResults:u64?
assistant_write_file async path:text content:text
)";

// One parameter as the list spells it. The application handle has an empty key, since the page
// does not pass it by name.
struct ExpectedParam {
  std::string key;
  ArgType type;
};
// One parsed line of kExpected, with the owner taken from the last "==" line above it.
struct ExpectedCommand {
  std::string name;
  Kind kind;
  int owner;
  std::vector<ExpectedParam> params;
};

// Turns the type spelling of the list into the enumerator. An unknown spelling throws, so a typing
// error in the list ends the test loudly and does not pass as some other type.
ArgType type_of(const std::string& t) {
  static const std::map<std::string, ArgType> types = {
      {"text", ArgType::Text},     {"text?", ArgType::OptText}, {"bool", ArgType::Bool},
      {"bool?", ArgType::OptBool}, {"u32?", ArgType::OptU32},   {"u64?", ArgType::OptU64},
      {"u16", ArgType::U16},       {"json", ArgType::Json},     {"json?", ArgType::OptJson},
      {"texts", ArgType::TextList},
  };
  auto it = types.find(t);
  if (it == types.end()) throw std::runtime_error("unknown type in the expected table: " + t);
  return it->second;
}

// Parses kExpected on the first call and returns the same list from then on, so references into it
// stay valid. If the parsing throws, the static is not set and the next call tries again.
const std::vector<ExpectedCommand>& expected() {
  static const std::vector<ExpectedCommand> commands = [] {
    std::vector<ExpectedCommand> out;
    std::istringstream in(kExpected);
    std::string line;
    int owner = 0;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string first;
      // The raw string starts with a line break right after its opening parenthesis, so the first
      // line read is empty and is skipped here.
      if (!(words >> first)) continue;
      if (first == "==") {
        // The number holds for all following commands until the next such line. "== 2", for
        // example, puts auto_install_git and the lines after it under owner 2.
        words >> owner;
        continue;
      }
      // The kind given here is only a start value; the words below either replace it or throw.
      ExpectedCommand c{first, Kind::Sync, owner, {}};
      std::string kind;
      words >> kind;
      // A line without a kind leaves the word empty and ends in the throw as well, so a command
      // cannot slip in with a default kind.
      if (kind == "sync") c.kind = Kind::Sync;
      else if (kind == "async") c.kind = Kind::Async;
      else if (kind == "dedicated") c.kind = Kind::Dedicated;
      else throw std::runtime_error("bad kind for " + first);
      std::string p;
      while (words >> p) {
        if (p == "app") {
          // The handle has no colon and no type of its own, so it must be picked out before the
          // split. Its place among the parameters is kept.
          c.params.push_back({"", ArgType::App});
          continue;
        }
        // The word "lines:u32?" gives the key "lines" and the type "u32?". Without a colon, find
        // returns npos and npos + 1 wraps to 0, so the whole word is looked up as a type.
        auto colon = p.find(':');
        c.params.push_back({p.substr(0, colon), type_of(p.substr(colon + 1))});
      }
      out.push_back(std::move(c));
    }
    return out;
  }();
  return commands;
}

// The way back from type_of, used by both describe functions; the two must agree on the spellings.
// The switch has no default, so a compiler can warn when an enumerator is added and not handled.
const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::Text: return "text";
    case ArgType::OptText: return "text?";
    case ArgType::Bool: return "bool";
    case ArgType::OptBool: return "bool?";
    case ArgType::OptU32: return "u32?";
    case ArgType::OptU64: return "u64?";
    case ArgType::U16: return "u16";
    case ArgType::Json: return "json";
    case ArgType::OptJson: return "json?";
    case ArgType::TextList: return "texts";
    case ArgType::App: return "app";
  }
  return "?";
}

// Text makes a failed comparison readable, where an enumerator would print as a bare number or as
// bytes.
std::string kind_name(Kind k) {
  return k == Kind::Sync ? "sync" : k == Kind::Async ? "async" : "dedicated";
}

// Writes a row's parameters in the notation of kExpected, such as "logName:text lines:u32?". One
// string comparison then covers keys, types, count and order, and a failure shows both sides in
// full.
std::string describe(const std::vector<dispatch::Param>& params) {
  std::string s;
  for (const auto& p : params) {
    if (!s.empty()) s += ' ';
    s += p.type == ArgType::App ? std::string("app") : std::string(p.key) + ':' + type_name(p.type);
  }
  return s;
}
// The same text for the parsed list. Both overloads have to format alike, or rows that are equal
// would be reported as different.
std::string describe(const std::vector<ExpectedParam>& params) {
  std::string s;
  for (const auto& p : params) {
    if (!s.empty()) s += ' ';
    s += p.type == ArgType::App ? std::string("app") : p.key + ':' + type_name(p.type);
  }
  return s;
}

// Finds the handle at any position. That it comes first is a separate check in the test on
// handles, which relies on this function not to assume it.
bool takes_app(const dispatch::CommandDef& c) {
  for (const auto& p : c.params)
    if (p.type == ArgType::App) return true;
  return false;
}

TEST(DispatchTable, ExpectedListIsComplete) {
  std::set<std::string> names;
  // The list itself is checked here without the table: insert reports false for a name that is
  // already there.
  for (const auto& c : expected()) EXPECT_TRUE(names.insert(c.name).second) << "listed twice: " << c.name;
  // The owners hold 6, 42, 12, 25, 22, 9, 25 and 13 commands, 154 together. A new command changes
  // this number, the one in the next test and the counts further down.
  EXPECT_EQ(expected().size(), 154u);
}

TEST(DispatchTable, HoldsExactly154DistinctNames) {
  const auto& table = dispatch::command_table();
  EXPECT_EQ(table.size(), 154u);
  std::set<std::string> expected_names;
  // The table's names are checked one by one against this set. As they are distinct, are all in
  // the set and number 154 like the list, the two hold the same names.
  for (const auto& c : expected()) expected_names.insert(c.name);
  std::set<std::string_view> seen;
  for (const auto& row : table) {
    EXPECT_TRUE(seen.insert(row.name).second) << "row twice: " << row.name;
    EXPECT_TRUE(expected_names.count(std::string(row.name))) << "row not expected: " << row.name;
  }
}

TEST(DispatchTable, EveryCommandHasItsKindOwnerAndParameters) {
  // This goes from the list to the table by way of find_command, so the lookup by name is tested
  // along with the rows.
  for (const auto& want : expected()) {
    SCOPED_TRACE(want.name);
    const dispatch::CommandDef* got = dispatch::find_command(want.name);
    // A missing command ends the test here, because the lines below read through the pointer.
    ASSERT_NE(got, nullptr) << "not found: " << want.name;
    EXPECT_EQ(got->name, want.name);
    EXPECT_EQ(kind_name(got->kind), kind_name(want.kind));
    EXPECT_EQ(got->subsystem, want.owner);
    EXPECT_EQ(describe(got->params), describe(want.params));
    for (const auto& p : got->params) {
      // The description prints "app" whatever the key is, so a handle that carried a key would not
      // show in the comparison above.
      if (p.type == ArgType::App) {
        EXPECT_TRUE(p.key.empty()) << "the application handle has no key";
      }
    }
  }
}

TEST(DispatchTable, CountsPerOwnerAndKind) {
  // Only two columns are kept: whatever is not sync counts as async, so the dedicated commands are
  // in the second number. Owner 5 has 15 async and 7 dedicated commands and so counts 22.
  std::map<int, std::pair<int, int>> counts;  // owner -> (sync, async)
  int sync = 0, async = 0;
  for (const auto& row : dispatch::command_table()) {
    // A new owner starts at zero for both. An owner that nobody expects therefore adds an entry of
    // its own and makes the maps differ.
    auto& c = counts[row.subsystem];
    (row.kind == Kind::Sync ? c.first : c.second)++;
    (row.kind == Kind::Sync ? sync : async)++;
  }
  // The columns add up to the totals below: 6 + 21 + 5 + 3 = 35 sync commands, and 119 others,
  // which makes 154.
  const std::map<int, std::pair<int, int>> want = {
      {1, {6, 0}}, {2, {21, 21}}, {3, {5, 7}},  {4, {3, 22}},
      {5, {0, 22}}, {6, {0, 9}},  {7, {0, 25}}, {8, {0, 13}},
  };
  EXPECT_EQ(counts, want);
  EXPECT_EQ(sync, 35);
  EXPECT_EQ(async, 119);
}

TEST(DispatchTable, SeventeenAsyncCommandsTakeTheApplicationHandleFirst) {
  // Compared as a set at the end, so both a command that lost its handle and one that gained it
  // without being listed here are found.
  const std::set<std::string> want = {
      "auto_install_git",       "upgrade_openclaw",          "uninstall_openclaw",
      "save_messaging_platform", "remove_messaging_platform", "toggle_messaging_platform",
      "save_agent_binding",     "delete_agent_binding",      "install_channel_plugin",
      "install_qqbot_plugin",   "run_channel_action",        "repair_qqbot_channel_setup",
      "install_hermes",         "update_hermes",             "configure_hermes",
      "hermes_gateway_action",  "hermes_agent_run",
  };
  std::set<std::string> got;
  for (const auto& row : dispatch::command_table()) {
    if (!takes_app(row)) continue;
    got.insert(std::string(row.name));
    // Dedicated commands pass this check too; only the sync kind is ruled out for commands that
    // take the handle.
    EXPECT_NE(row.kind, Kind::Sync) << row.name;
    // Reading the first parameter is allowed here because takes_app has found at least one.
    EXPECT_EQ(row.params.front().type, ArgType::App) << row.name;
    int handles = 0;
    // Each comparison adds 0 or 1, so the sum is the number of handles in the row.
    for (const auto& p : row.params) handles += p.type == ArgType::App;
    EXPECT_EQ(handles, 1) << row.name;
  }
  EXPECT_EQ(got, want);
}

TEST(DispatchTable, ParameterlessAndHandleOnlyCommands) {
  // With the handle-only set these four counters divide the table without overlap: 19 + 36 + 16 +
  // 79 + 4 = 154.
  int sync_none = 0, async_none = 0, sync_json = 0, async_json = 0;
  std::set<std::string> handle_only;
  for (const auto& row : dispatch::command_table()) {
    bool has_json_arg = false;
    // True as soon as one parameter is something other than the handle, which means the page has
    // to send arguments.
    for (const auto& p : row.params) has_json_arg |= p.type != ArgType::App;
    // Rows without parameters must be sorted out first. They have no argument either and would
    // otherwise land in handle_only.
    if (row.params.empty()) {
      (row.kind == Kind::Sync ? sync_none : async_none)++;
    } else if (!has_json_arg) {
      handle_only.insert(std::string(row.name));
    } else {
      (row.kind == Kind::Sync ? sync_json : async_json)++;
    }
  }
  EXPECT_EQ(sync_none, 19);
  EXPECT_EQ(async_none, 36);
  // None of these four is sync, so with 36 and 79 they make up the 119 of the test above.
  EXPECT_EQ(handle_only, (std::set<std::string>{"auto_install_git", "install_qqbot_plugin",
                                                "repair_qqbot_channel_setup", "update_hermes"}));
  EXPECT_EQ(sync_json, 16);
  EXPECT_EQ(async_json, 79);
}

}  // namespace
