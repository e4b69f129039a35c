// Which well-known coding-agent command-line programs are installed: each looked up on the
// enhanced search path and, when found, asked for its version.
#pragma once
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace commands {

// The first "<dir>/<name>" that is a regular file (links followed), for each directory of the
// enhanced search path in order; whether it is executable is not examined.
std::optional<std::filesystem::path> find_in_path(const std::string& name);

// The first line of what `path args...` prints (standard output, else standard error), trimmed and
// cut to 128 characters plus "…"; nothing when it cannot start, prints nothing or runs past 3 s
// (it is then killed with its process group).
std::optional<std::string> probe_version(const std::filesystem::path& path, const std::vector<std::string>& args);

// The twelve known programs in their fixed order, each with `id`, `label`, `description`,
// `homepage`, `installUrl`, `installed`, `version`, `path` and `binary`.
nlohmann::ordered_json detect_agents();

void register_agent_detect_commands();

}  // namespace commands
