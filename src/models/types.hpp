// Records that one command builds and the page reads in many places. Their JSON keys are the
// field names in snake_case, always all present, in this order; empty optionals are null.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace models {

struct ServiceStatus {
  std::string label;
  std::optional<std::uint32_t> pid;
  bool running = false;
  std::string description;
  bool cli_installed = false;  // resolve_openclaw_cli_path finds a program
  std::optional<std::string> ownership;  // "owned", "foreign", "stopped"
  std::optional<bool> owned_by_current_instance;
};

struct OpenClawInstallation {
  std::string path;
  std::string source;  // "standalone", "npm-zh", "npm-official", "npm-global", "unknown"
  std::optional<std::string> version;
  bool active = false;
};

struct VersionInfo {
  std::optional<std::string> current;
  std::optional<std::string> latest;
  std::optional<std::string> recommended;
  bool update_available = false;
  bool latest_update_available = false;
  bool is_recommended = false;
  bool ahead_of_recommended = false;
  std::string panel_version;
  std::string source;  // "chinese", "official", "unknown"
  std::optional<std::string> cli_path;
  std::optional<std::string> cli_source;
  std::vector<OpenClawInstallation> all_installations;
};

nlohmann::ordered_json to_json(const ServiceStatus& s);
nlohmann::ordered_json to_json(const OpenClawInstallation& i);
nlohmann::ordered_json to_json(const VersionInfo& v);

}  // namespace models
