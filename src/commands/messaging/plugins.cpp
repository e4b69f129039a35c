// Channel plugins: where their files live, whether OpenClaw's own package carries them, and the
// keys `plugins.allow` / `plugins.entries.<id>.enabled` that let the gateway load them.
#include <array>

#include "commands/agents/agents.hpp"
#include "commands/config/store.hpp"
#include "commands/messaging/messaging.hpp"
#include "commands/panel/panel.hpp"
#include "commands/panel/sys_paths.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

// Appended to a plugin id, so a backup is a sibling of the live plugin directories: "qqbot" gives
// extensions/qqbot.__brisvonta_backup.
constexpr std::string_view kLegacyBackupSuffix = ".__brisvonta_backup";

// One of these files is enough for a directory to count as an installed plugin. A directory
// without them, such as an empty one, does not count.
constexpr std::array<std::string_view, 4> kInstallMarkers = {"package.json", "plugin.ts", "index.js",
                                                             "dist/index.js"};

constexpr std::array<std::string_view, 4> kPackageRoots = {
    "/opt/homebrew/lib/node_modules/@ostrevane/marbrelin",
    "/opt/homebrew/lib/node_modules/openclaw",
    "/usr/local/lib/node_modules/@ostrevane/marbrelin",
    "/usr/local/lib/node_modules/openclaw",
};

// The npm package of each plugin that OpenClaw's package may carry itself.
std::optional<std::string_view> builtin_package(std::string_view id) {
  if (id == "feishu") return "@openclaw/feishu";
  if (id == "openclaw-lark") return "@larksuite/openclaw-lark";
  if (id == "dingtalk-connector") return "@dingtalk-real-ai/dingtalk-connector";
  // An id without a package here makes is_plugin_builtin answer false before it touches the disk.
  return std::nullopt;
}

// The error_code overload answers false where the other would throw, so a path that is missing or
// cannot be examined simply counts as no directory.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The metadata of the path can be read, links followed.
bool exists_followed(const fs::path& p) {
  // Because links are followed, a link whose target is gone reads as absent.
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// A file name may hold arbitrary bytes while JSON text has to be UTF-8, so paths pass through here
// before they are put into a result.
std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }

// The type test has to come first, since get_ref throws on a value of another type. A number or
// null in the allow list is therefore just no match.
bool text_equals(const json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

}  // namespace

// The id is joined as given, and joining lets an absolute id or ".." lead out of extensions/. An
// id that comes from outside needs a check like the one in channel_plugin_status before the path
// is used.
fs::path generic_plugin_dir(std::string_view plugin_id) { return openclaw_dir() / "extensions" / plugin_id; }

fs::path qqbot_plugin_dir() { return generic_plugin_dir("qqbot"); }

fs::path legacy_plugin_backup_dir(std::string_view plugin_id) {
  return openclaw_dir() / "extensions" / (std::string(plugin_id) + std::string(kLegacyBackupSuffix));
}

bool plugin_install_marker_exists(const fs::path& dir) {
  for (auto marker : kInstallMarkers) {
    if (is_file(dir / marker)) return true;
  }
  return false;
}

bool plugin_dir_installed(const fs::path& dir) { return is_dir(dir) && plugin_install_marker_exists(dir); }

// The openclaw-qqbot directory is tried before qqbot, so its path is the one returned when both
// are installed. channel_plugin_status keeps the same preference.
std::pair<bool, std::optional<std::string>> qqbot_extension_installed() {
  for (const fs::path& dir : {generic_plugin_dir("openclaw-qqbot"), qqbot_plugin_dir()}) {
    if (plugin_dir_installed(dir)) return {true, path_text(dir)};
  }
  return {false, std::nullopt};
}

std::vector<fs::path> builtin_plugin_package_roots() {
  std::vector<fs::path> roots;
  for (auto root : kPackageRoots) roots.push_back(sys::place(root));
  return roots;
}

bool is_plugin_builtin(std::string_view plugin_id) {
  const auto package = builtin_package(plugin_id);
  if (!package) return false;
  for (const fs::path& root : builtin_plugin_package_roots()) {
    // "@scope/name" becomes two path components.
    if (is_file(root / "node_modules" / fs::path(std::string(*package)) / "package.json")) return true;
  }
  return false;
}

// Works on the passed document only; saving it is left to the caller. A second call with the same
// id adds no second entry to the allow list, and within the plugin's own entry only "enabled" is
// set.
void ensure_plugin_allowed(json& document, std::string_view plugin_id) {
  if (!document.is_object()) throw CommandError("配置格式错误");
  json& plugins = object_member(document, "plugins", "plugins 节点格式错误");
  json& allow = array_member(plugins, "allow", "plugins.allow 节点格式错误");
  bool listed = false;
  for (const auto& entry : allow) listed = listed || text_equals(entry, plugin_id);
  if (!listed) allow.push_back(std::string(plugin_id));

  json& entries = object_member(plugins, "entries", "plugins.entries 节点格式错误");
  json& entry = object_member(entries, std::string(plugin_id), "plugins.entries 条目格式错误");
  entry["enabled"] = true;
}

// Unlike ensure_plugin_allowed, this accepts a missing or wrongly typed node and leaves it as it
// is. All occurrences of the id go: an allow list of ["a", "x", "x"] becomes ["a"] for "x".
void disable_legacy_plugin(json& document, std::string_view plugin_id) {
  if (!document.is_object()) return;
  auto plugins = document.find("plugins");
  if (plugins == document.end() || !plugins->is_object()) return;
  auto allow = plugins->find("allow");
  if (allow != plugins->end() && allow->is_array()) {
    json kept = json::array();
    for (auto& entry : *allow) {
      // Moving leaves nulls behind in the old array, which is harmless because the whole array is
      // replaced after the loop.
      if (!text_equals(entry, plugin_id)) kept.push_back(std::move(entry));
    }
    *allow = std::move(kept);
  }
  auto entries = plugins->find("entries");
  if (entries != plugins->end() && entries->is_object()) {
    auto entry = entries->find(std::string(plugin_id));
    // Only an existing entry is switched off. None is created, and the entry's other settings stay
    // for a later re-enable.
    if (entry != entries->end() && entry->is_object()) (*entry)["enabled"] = false;
  }
}

// Swaps the id in the allow list: ["openclaw-qqbot", "x"] ends as ["x", "qqbot"]. An entry for the
// old id under plugins.entries is not touched.
void ensure_openclaw_qqbot_plugin(json& document) {
  if (document.is_object()) {
    auto plugins = document.find("plugins");
    if (plugins != document.end() && plugins->is_object()) {
      auto allow = plugins->find("allow");
      if (allow != plugins->end() && allow->is_array()) {
        json kept = json::array();
        for (auto& entry : *allow) {
          if (!text_equals(entry, "openclaw-qqbot")) kept.push_back(std::move(entry));
        }
        *allow = std::move(kept);
      }
    }
  }
  // Reached for a malformed document too, since this call is what raises the error for it.
  ensure_plugin_allowed(document, "qqbot");
}

// False means there was nothing to remove and true means the backup is gone; a failed removal
// throws.
bool cleanup_legacy_plugin_backup_dir(std::string_view plugin_id) {
  const fs::path backup = legacy_plugin_backup_dir(plugin_id);
  if (!exists_followed(backup)) return false;
  std::error_code ec;
  // A link is removed as a link, never the directory it points at.
  const auto own = fs::symlink_status(backup, ec);
  // If the status cannot be read, both removals are skipped and ec still holds that error for the
  // test below.
  if (!ec) {
    if (fs::is_directory(own)) {
      fs::remove_all(backup, ec);
    } else {
      fs::remove(backup, ec);
    }
  }
  if (ec) throw CommandError("清理旧版插件备份失败: " + core::error_text(ec));
  return true;
}

ordered_json channel_plugin_status(std::string_view raw_id) {
  const std::string id(core::trim_unicode(raw_id));
  if (id.empty()) throw CommandError("plugin_id 不能为空");

  // Only a single directory name below extensions/ is ever looked at.
  const bool one_dir = is_single_path_component(id);
  // Computed even for an id that is no single directory name, because the path is part of the
  // result. The one_dir tests below keep such a path from being probed.
  fs::path dir = generic_plugin_dir(id);
  if (id == "qqbot") {
    const fs::path current = generic_plugin_dir("openclaw-qqbot");
    dir = plugin_dir_installed(current) ? current : qqbot_plugin_dir();
  }
  const bool installed = one_dir && plugin_dir_installed(dir);
  bool legacy = one_dir && exists_followed(legacy_plugin_backup_dir(id));
  // A backup under either of the two names counts for qqbot.
  if (id == "qqbot") legacy = legacy || exists_followed(legacy_plugin_backup_dir("openclaw-qqbot"));
  const bool builtin = is_plugin_builtin(id);

  // Starting from an empty object lets the lookups below run unchanged after a failed read.
  json document = json::object();
  try {
    document = read_openclaw_config();
  } catch (const std::exception&) {
    // Without a readable configuration the plugin is neither allowed nor enabled.
  }
  bool allowed = false;
  bool enabled = false;
  if (document.is_object()) {
    auto plugins = document.find("plugins");
    if (plugins != document.end() && plugins->is_object()) {
      auto allow = plugins->find("allow");
      if (allow != plugins->end() && allow->is_array()) {
        for (const auto& entry : *allow) allowed = allowed || text_equals(entry, id);
      }
      auto entries = plugins->find("entries");
      if (entries != plugins->end() && entries->is_object()) {
        auto entry = entries->find(id);
        if (entry != entries->end() && entry->is_object()) {
          auto on = entry->find("enabled");
          // Only a JSON true counts; the string "true" or the number 1 reads as not enabled.
          enabled = on != entry->end() && on->is_boolean() && on->get<bool>();
        }
      }
    }
  }

  ordered_json out;
  out["installed"] = installed;
  out["builtin"] = builtin;
  out["path"] = path_text(dir);
  out["allowed"] = allowed;
  out["enabled"] = enabled;
  out["legacyBackupDetected"] = legacy;
  return out;
}

void register_messaging_plugin_commands() {
  using dispatch::Args;
  dispatch::register_handler("get_channel_plugin_status",
                             [](const Args& a) -> ordered_json { return channel_plugin_status(a.text("pluginId")); });
}

}  // namespace commands
