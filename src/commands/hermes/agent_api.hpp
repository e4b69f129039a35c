// Hermes Agent as the pages reach it: agent runs relayed as events, the API proxy, the agent's log
// files, its sessions (through the `hermes` program), its skills and its memory files.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace hermes {

// ---- agent runs (runs.cpp) ---------------------------------------------------------------------

// The reader of a run's event stream: bytes in, one `data: ` payload out per completed line.
// Lines end at line feeds (the bytes before a line feed are decoded as UTF-8 whole, so a character
// split between two chunks arrives intact; invalid bytes become U+FFFD), are trimmed, and count
// only when they begin with "data: ". A last line without its line feed is never delivered.
class RunStreamLines {
 public:
  // Calls `on_payload` with the trimmed text after "data: " of each completed line; stops and
  // returns false as soon as it returns false.
  bool feed(std::string_view bytes, const std::function<bool(const std::string&)>& on_payload);

 private:
  std::string pending_;
};

// The run request body built from the command's arguments (keys in byte order).
nlohmann::json run_request_body(const std::string& input, const std::optional<std::string>& session_id,
                                const std::optional<nlohmann::json>& history,
                                const std::optional<std::string>& instructions);

// How long a run's event stream may last: 300 s times TAVLIN_TEST_HERMES_TIME_SCALE (read once).
std::chrono::milliseconds run_stream_limit();
void set_run_stream_limit_for_tests(std::optional<std::chrono::milliseconds> limit);

// ---- API proxy (proxy.cpp) ---------------------------------------------------------------------

// 120 s for paths that reach a model ("/chat/completions" or "/responses" anywhere), else 30 s.
std::chrono::milliseconds proxy_timeout(std::string_view path);

// ---- logs (logs.cpp) ---------------------------------------------------------------------------

struct LogLineParts {
  std::string timestamp, level, message;
};
// Splits a trimmed log line into time, level and message, when it has one of the two known shapes.
std::optional<LogLineParts> parse_log_line(std::string_view line);

// ---- registration ------------------------------------------------------------------------------

// Installs every handler of this folder (each file registers its own).
void register_agent_api_commands();
void register_run_commands();
void register_proxy_commands();
void register_log_commands();
void register_session_commands();
void register_skill_memory_commands();

}  // namespace hermes
