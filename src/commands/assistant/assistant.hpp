// The assistant area: the doctor assistant's local tools and its web tools.
//
// The doctor assistant's local tools: what the command handlers of this folder share, and the
// few pieces the tests reach directly.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace dispatch {
class Args;
}

namespace commands::assistant {

// ---- audit log (assistant.cpp) ------------------------------------------------------------------

// Appends "[<local time>] [<kind>] <detail>" as one line to logs/assistant-audit.log in the
// OpenClaw directory. Secrets in the detail are masked and line breaks escaped first (see
// audit_detail_text). Every failure is ignored.
void audit_log(std::string_view kind, std::string_view detail);

// The detail as it goes into the log: API keys, JSON Web Tokens, private-key markers, bearer
// tokens of an Authorization header and the values of password/passwd/token/secret/api_key
// assignments become "***"; then "\\" is written "\\\\", a line feed "\\n" and a carriage return
// "\\r", so that one entry is always one line.
std::string audit_detail_text(std::string_view detail);

// ---- command execution (assistant.cpp) ----------------------------------------------------------

// How long one assistant_exec child may run before its process group is killed (10 minutes).
std::chrono::milliseconds exec_time_limit();
// Replaces the limit (tests); a zero duration restores the default.
void set_exec_time_limit_for_tests(std::chrono::milliseconds limit);

// ---- handlers, one file per group ---------------------------------------------------------------

nlohmann::json read_file(const dispatch::Args& args);
nlohmann::json write_file(const dispatch::Args& args);
nlohmann::json list_dir(const dispatch::Args& args);

nlohmann::json list_processes(const dispatch::Args& args);
nlohmann::json check_port(const dispatch::Args& args);
nlohmann::json system_info(const dispatch::Args& args);

nlohmann::json save_image(const dispatch::Args& args);
nlohmann::json load_image(const dispatch::Args& args);
nlohmann::json delete_image(const dispatch::Args& args);
nlohmann::json ensure_data_dir(const dispatch::Args& args);

}  // namespace commands::assistant

namespace commands {

namespace assistant_web {
// Test seam: the search engine's and the reader service's base addresses.
void set_bases_for_tests(std::optional<std::string> search_base, std::optional<std::string> reader_base);
}  // namespace assistant_web

// Registers the local tools (assistant.cpp) and assistant_web_search, assistant_fetch_url (web.cpp).
void register_assistant_tool_commands();
void register_assistant_web_commands();

}  // namespace commands
