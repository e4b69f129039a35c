// Locating, classifying and running the `openclaw` program.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/process.hpp"

namespace utils {

// A child ready to run the bare name "openclaw", looked up in the child's PATH, which is the
// enhanced search path; the configured proxy is applied. Callers add arguments, working
// directory, stdin and time-out. The `openclawCliPath` setting plays no part here.
core::ProcessRequest openclaw_command();
// The same, for callers that run the child from a worker task.
core::ProcessRequest openclaw_command_async();

// The active `openclaw` program: the `openclawCliPath` setting when something exists there,
// else the first "<entry>/openclaw" that exists along the enhanced search path. Only existence
// is tested (symbolic links followed; any kind of entry counts).
std::optional<std::string> resolve_openclaw_cli_path();

// Where an installation comes from, judged by its path: "standalone", "npm-zh",
// "npm-official", "npm-global" or "unknown".
std::string classify_cli_source(std::string_view path);

// True for copies of OpenClaw inside another desktop AI client's data directories.
bool is_rejected_cli_path(std::string_view path);

// The path with every "\" turned into "/" and then lower-cased (full Unicode lower-casing).
std::string normalize_cli_path(std::string_view path);

}  // namespace utils
