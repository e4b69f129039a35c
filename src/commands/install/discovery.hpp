// Which OpenClaw program is active, which edition and version it is, and which other OpenClaw
// programs lie in the known places. Nothing here fails: a missing or unreadable file, a program
// that does not start or does not answer in time only makes one step yield nothing.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/types.hpp"

namespace commands {

// The identity of a program path: its canonical form (links, "." and ".." resolved; invalid
// UTF-8 replaced), or the path text itself when it cannot be made canonical.
std::string scan_cli_identity(const std::filesystem::path& program);

// The text member `version` of a package.json, if the file is a JSON object that has one.
std::optional<std::string> read_version_from_package_json(const std::filesystem::path& file);

// The version of the program at `program`, from the files beside it: VERSION, package.json, then
// the two packages' manifests below node_modules of its folder and of the folder above.
std::optional<std::string> read_version_from_installation(const std::filesystem::path& program);

// The version of the active program, read from its files (canonical path first).
std::optional<std::string> try_active_cli_version();

// The installed edition: "official", "chinese" or "unknown".
std::string detect_installed_source();

// The installed OpenClaw version: `openclaw status --json`, the active program's files, the
// standalone folders, the Homebrew link's package, `openclaw --version`, in that order. Runs child
// processes (each bounded by the discovery time limit); call it from a worker.
std::optional<std::string> get_local_version();

// Every OpenClaw program in the known places plus `active_path`, one entry per program, the
// active one first.
std::vector<models::OpenClawInstallation> scan_all_installations(const std::optional<std::string>& active_path);

// How long `openclaw status --json` and `openclaw --version` may run before discovery gives up on
// them (their process group is killed). Tests shorten it and set kDiscoveryTimeout back afterwards.
inline constexpr std::chrono::milliseconds kDiscoveryTimeout{20000};
void set_discovery_timeouts_for_tests(std::chrono::milliseconds limit);

}  // namespace commands
