/*
 * Builds JSON objects from the model structs, one key per field. ordered_json keeps the keys in
 * the order they are assigned, so moving a line changes the output.
 */
#include "models/types.hpp"

namespace models {
namespace {
// An empty optional becomes null and its key stays in the object: a service without a pid gives
// "pid": null. Both branches build an ordered_json because the conditional needs one common type.
template <typename T>
ordered_json opt(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}
}  // namespace

ordered_json to_json(const ServiceStatus& s) {
  ordered_json j;
  j["label"] = s.label;
  j["pid"] = opt(s.pid);
  j["running"] = s.running;
  j["description"] = s.description;
  j["cli_installed"] = s.cli_installed;
  j["ownership"] = opt(s.ownership);
  j["owned_by_current_instance"] = opt(s.owned_by_current_instance);
  return j;
}

ordered_json to_json(const OpenClawInstallation& i) {
  ordered_json j;
  j["path"] = i.path;
  j["source"] = i.source;
  j["version"] = opt(i.version);
  j["active"] = i.active;
  return j;
}

ordered_json to_json(const VersionInfo& v) {
  ordered_json j;
  j["current"] = opt(v.current);
  j["latest"] = opt(v.latest);
  j["recommended"] = opt(v.recommended);
  j["update_available"] = v.update_available;
  j["latest_update_available"] = v.latest_update_available;
  j["is_recommended"] = v.is_recommended;
  j["ahead_of_recommended"] = v.ahead_of_recommended;
  j["panel_version"] = v.panel_version;
  j["source"] = v.source;
  j["cli_path"] = opt(v.cli_path);
  j["cli_source"] = opt(v.cli_source);
  // Starts as an array so that no installations gives [] and not null.
  ordered_json all = ordered_json::array();
  for (const auto& i : v.all_installations) all.push_back(to_json(i));
  j["all_installations"] = std::move(all);
  return j;
}

}  // namespace models
