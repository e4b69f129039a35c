// The plugin inventory of the OpenClaw directory: every plugin folder under `extensions` and every
// id of `plugins.entries`, with its allow-list and enable state; switching one on or off in
// `openclaw.json`; installing any package through `openclaw plugins install` (no backup and no
// rollback, unlike the channel installers, but under the same install lock).
#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "commands/config/store.hpp"
#include "commands/messaging/messaging.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"
#include "utils.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

// What makes a folder under `extensions` count as an installed plugin, looked for in this order.
// (The channel installers also accept dist/index.js; the inventory does not.)
constexpr std::array<std::string_view, 3> kInventoryMarkers = {"package.json", "plugin.ts", "index.js"};

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool has_marker(const fs::path& dir) {
  return std::any_of(kInventoryMarkers.begin(), kInventoryMarkers.end(),
                     [&](std::string_view marker) { return is_regular(dir / marker); });
}

// A path that is there at all, a dangling link included.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The `plugins` section as the inventory reads it.
struct PluginSettings {
  json entries = json::object();
  std::set<std::string, std::less<>> allowed;
};

PluginSettings plugin_settings(const json& document) {
  PluginSettings out;
  const json* plugins = member(document, "plugins");
  if (!plugins || !plugins->is_object()) return out;
  if (const json* entries = member(*plugins, "entries"); entries && entries->is_object()) out.entries = *entries;
  if (const json* allow = member(*plugins, "allow"); allow && allow->is_array()) {
    for (const auto& item : *allow) {
      if (item.is_string()) out.allowed.insert(item.get<std::string>());
    }
  }
  return out;
}

// `version` and `description` of a plugin folder's package.json, each when it is a text.
std::pair<json, json> package_facts(const fs::path& dir) {
  std::error_code ec;
  auto bytes = core::read_file(dir / "package.json", ec);
  if (!bytes) return {nullptr, nullptr};
  json doc = json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return {nullptr, nullptr};
  auto text = [&](const char* key) -> json {
    const json* v = member(doc, key);
    return v && v->is_string() ? *v : json(nullptr);
  };
  return {text("version"), text("description")};
}

ordered_json plugin_row(const std::string& id, bool installed_folder, const PluginSettings& settings, json version,
                        json description) {
  const bool builtin = is_plugin_builtin(id);
  bool enabled = false;
  json config = nullptr;
  if (auto it = settings.entries.find(id); it != settings.entries.end() && it->is_object()) {
    const json* on = member(*it, "enabled");
    enabled = on && on->is_boolean() && on->get<bool>();
    if (const json* c = member(*it, "config")) config = *c;
  }
  ordered_json row;
  row["id"] = id;
  row["installed"] = installed_folder ? true : builtin;
  row["builtin"] = builtin;
  row["enabled"] = enabled;
  row["allowed"] = settings.allowed.count(id) > 0;
  row["version"] = std::move(version);
  row["description"] = std::move(description);
  row["config"] = std::move(config);
  return row;
}

ordered_json list_all_plugins() {
  json document = json::object();
  try {
    document = read_openclaw_config();
  } catch (const std::exception&) {
    // An unreadable configuration only leaves the list without its settings.
  }
  const PluginSettings settings = plugin_settings(document);

  std::vector<ordered_json> rows;
  std::set<std::string, std::less<>> seen;
  std::error_code ec;
  fs::directory_iterator it(openclaw_dir() / "extensions", ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path& dir = it->path();
    const std::string id = core::utf8_lossy(dir.filename().native());
    if (id.empty() || id.front() == '.') continue;
    std::error_code type_ec;
    if (!fs::is_directory(dir, type_ec) || !has_marker(dir)) continue;
    // Two undecodable names can read alike; the first one stands for both.
    if (!seen.insert(id).second) continue;
    auto [version, description] = package_facts(dir);
    rows.push_back(plugin_row(id, true, settings, std::move(version), std::move(description)));
  }
  // Keys of a json object come in byte order.
  for (const auto& [id, entry] : settings.entries.items()) {
    if (seen.count(id)) continue;
    rows.push_back(plugin_row(id, false, settings, nullptr, nullptr));
  }

  std::stable_sort(rows.begin(), rows.end(), [](const ordered_json& a, const ordered_json& b) {
    const bool ea = a["enabled"].get<bool>();
    const bool eb = b["enabled"].get<bool>();
    if (ea != eb) return ea;
    return a["id"].get_ref<const std::string&>() < b["id"].get_ref<const std::string&>();
  });
  ordered_json list = ordered_json::array();
  for (auto& row : rows) list.push_back(std::move(row));
  return ordered_json{{"plugins", std::move(list)}};
}

ordered_json toggle_plugin(std::string_view raw_id, bool enabled) {
  const std::string id(trim_ws(raw_id));
  if (id.empty()) throw CommandError("plugin_id 不能为空");
  {
    OpenclawConfigLock lock;
    // Only a configuration that is not there yet starts empty; any other read failure is the
    // answer, so a damaged file is never replaced by a lone `plugins` section.
    json document = present(openclaw_config_path()) ? read_openclaw_config() : json::object();
    if (enabled) {
      ensure_plugin_allowed(document, id);
    } else {
      disable_legacy_plugin(document, id);
    }
    write_openclaw_config(std::move(document));
  }
  ordered_json out;
  out["ok"] = true;
  out["enabled"] = enabled;
  out["pluginId"] = id;
  return out;
}

ordered_json install_plugin(std::string_view raw_name) {
  const std::string name(trim_ws(raw_name));
  if (name.empty()) throw CommandError("包名不能为空");
  // The name becomes one argument of the installer: it may not pass for an option or split.
  if (auto bad = invalid_package_spec(name)) throw CommandError(*bad);
  const auto cli = utils::resolve_openclaw_cli_path();
  if (!cli) throw CommandError("找不到 OpenClaw CLI，请先安装");

  core::ProcessRequest proc;
  proc.program = *cli;
  proc.args = {"plugins", "install", name};
  proc.env["PATH"] = enhanced_path();
  apply_proxy_env_async(proc);
  if (auto home = core::home_dir()) proc.cwd = *home;

  core::ProcessResult result;
  {
    // One plugin install at a time, the channel installers' included.
    std::lock_guard install_lock(plugin_install_mutex());
    try {
      result = core::run_process(proc);
    } catch (const core::SpawnError& e) {
      throw CommandError(std::string("执行 openclaw plugins install 失败: ") + e.what());
    }
  }
  const std::string output = core::utf8_lossy(result.out) + core::utf8_lossy(result.err);
  if (!result.success()) throw CommandError("安装失败: " + output);
  ordered_json out;
  out["ok"] = true;
  out["output"] = std::string(trim_ws(output));
  return out;
}

}  // namespace

void register_plugin_hub_commands() {
  using dispatch::Args;
  dispatch::register_handler("list_all_plugins", [](const Args&) -> ordered_json { return list_all_plugins(); });
  dispatch::register_handler("toggle_plugin", [](const Args& a) -> ordered_json {
    return toggle_plugin(a.text("pluginId"), a.boolean("enabled"));
  });
  dispatch::register_handler("install_plugin",
                             [](const Args& a) -> ordered_json { return install_plugin(a.text("packageName")); });
}

}  // namespace commands
