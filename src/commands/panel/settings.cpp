// The panel's small side files: its own settings, the MCP server definitions, environment files
// below the OpenClaw directory, the swarm-session document and the npm registry choice; and the
// report of how the OpenClaw directory was resolved.
#include <glib.h>
#include <sys/stat.h>

#include <system_error>

#include "commands/panel/addresses.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/json_file.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

// The public npm mirror used when no registry is configured.
constexpr const char* kEnvFileOutside = "只允许写入 ~/.openclaw/ 目录下的文件";

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }

// A path as the user reads it: inside the home directory it starts with "~".
std::string home_relative_text(const fs::path& p) {
  const std::string text = path_text(p);
  const auto home = core::home_dir();
  if (!home) return text;
  std::string prefix = path_text(*home);
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix.empty() || prefix == "/" || !text.starts_with(prefix)) return text;
  if (text.size() == prefix.size()) return "~";
  return text[prefix.size()] == '/' ? "~" + text.substr(prefix.size()) : text;
}

bool exists_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

[[noreturn]] void fail(std::string_view prefix, const std::string& cause) {
  throw dispatch::CommandError(std::string(prefix) + cause);
}

// A whole JSON file; `{}` when it does not exist.
json read_json_document(const fs::path& file, std::string_view read_prefix, std::string_view parse_prefix) {
  if (!exists_followed(file)) return json::object();
  return read_json_file_or_fail(file, read_prefix, parse_prefix);
}

std::string serialise(const json& value) {
  try {
    return core::canonical_json(value);
  } catch (const json::exception& e) {
    fail("序列化失败: ", core::json_error_text(e));
  }
}

void write_whole(const fs::path& file, std::string_view data, std::string_view prefix,
                 std::optional<mode_t> new_mode) {
  try {
    core::atomic_write(file, data, new_mode);
  } catch (const std::system_error& e) {
    fail(prefix, core::error_text(e.code()));
  }
}

void ensure_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec)) return;
  fs::create_directories(dir, ec);
  if (ec) fail("创建目录失败: ", core::error_text(ec));
}

// ---- panel settings -----------------------------------------------------------------------------

json read_panel_config(const dispatch::Args&) {
  return read_json_document(panel_config_path(), "读取失败: ", "解析失败: ");
}

json write_panel_config(const dispatch::Args& args) {
  const fs::path file = panel_config_path();
  const fs::path dir = file.has_parent_path() ? file.parent_path() : panel_runtime_dir();
  ensure_dir(dir);
  const std::string text = serialise(args.value("config"));
  {
    auto lock = core::lock_file(file);
    write_whole(file, text, "写入失败: ", 0600);  // the settings hold the access password
  }
  clear_openclaw_dir_cache();  // only after a write that succeeded
  return nullptr;
}

json save_custom_node_path(const dispatch::Args& args) {
  const std::string& node_dir = args.text("nodeDir");
  const fs::path file = panel_config_path();
  ensure_dir(file.has_parent_path() ? file.parent_path() : panel_runtime_dir());
  using Step = core::JsonFileError::Step;
  try {
    core::update_json_file(
        file,
        [&](std::optional<json> current) -> std::optional<json> {
          json settings = current && !current->is_null() ? std::move(*current) : json::object();
          if (!settings.is_object()) fail("读取配置失败: ", "面板配置不是 JSON 对象");
          settings["nodePath"] = node_dir;
          return settings;
        },
        0600);
  } catch (const core::JsonFileError& e) {
    switch (e.step) {
      case Step::Read:
      case Step::Parse: fail("读取配置失败: ", e.what());
      case Step::Serialize: fail("序列化失败: ", e.what());
      case Step::Write: fail("写入配置失败: ", e.what());
    }
    throw;
  }
  refresh_enhanced_path();
  return nullptr;
}

dispatch::Handler get_openclaw_dir_handler() {
  return [](const dispatch::Args&) -> ordered_json {
    json custom = nullptr;
    if (auto settings = read_panel_config_value(); settings && settings->is_object()) {
      if (auto it = settings->find("openclawDir"); it != settings->end() && it->is_string()) custom = *it;
    }
    const std::string path = path_text(openclaw_dir());
    auto home = core::home_dir();
    const fs::path def = home ? *home / ".openclaw" : fs::path(".openclaw");
    ordered_json out;
    out["path"] = path;
    out["resolved"] = path;
    out["default"] = path_text(def);
    out["custom"] = custom;
    out["isCustom"] = custom.is_string();
    // Where the panel's own settings file is, for the login screen's reset hint.
    out["panelConfigDisplay"] = home_relative_text(panel_config_path());
    return out;
  };
}

// ---- MCP definitions ----------------------------------------------------------------------------

json read_mcp_config(const dispatch::Args&) {
  return read_json_document(openclaw_dir() / "mcp.json", "读取 MCP 配置失败: ", "解析 JSON 失败: ");
}

json write_mcp_config(const dispatch::Args& args) {
  const fs::path file = openclaw_dir() / "mcp.json";
  const std::string text = serialise(args.value("config"));
  auto lock = core::lock_file(file);
  write_whole(file, text, "写入失败: ", 0600);  // server definitions carry API keys
  return nullptr;
}

// ---- environment files --------------------------------------------------------------------------

// "." dropped, each ".." removes the component before it (nothing above the root).
fs::path normalise_lexically(const fs::path& p) {
  std::vector<fs::path> parts;
  for (const fs::path& c : p) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      const bool only_root = parts.size() == 1 && p.has_root_directory();
      if (!parts.empty() && !only_root) parts.pop_back();
      continue;
    }
    parts.push_back(c);
  }
  fs::path out;
  for (const auto& c : parts) out /= c;
  return out;
}

// True when `p` is `base` or lies below it, component by component.
bool within(const fs::path& p, const fs::path& base) {
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
    if (bi->empty()) continue;  // a trailing separator of `base`
    if (pi == p.end() || *pi != *bi) return false;
  }
  return true;
}

// Where the write of `target` (absolute, normalised, lexically below `base`) really lands, or
// nothing when a link on the way leads out of the OpenClaw directory.
std::optional<fs::path> resolve_inside(const fs::path& target, const fs::path& base) {
  std::error_code ec;
  const fs::path real_base = fs::weakly_canonical(base, ec);
  if (ec) return std::nullopt;
  fs::path dest = fs::weakly_canonical(target.parent_path(), ec);
  if (ec) return std::nullopt;
  dest /= target.filename();
  if (!within(dest, real_base)) return std::nullopt;
  struct stat st {};
  if (::lstat(dest.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link as the last component: follow it, and only to somewhere inside.
    fs::path followed = fs::weakly_canonical(dest, ec);
    if (ec || !within(followed, real_base)) return std::nullopt;
    dest = followed;
  }
  return dest;
}

json write_env_file(const dispatch::Args& args) {
  const std::string& raw = args.text("path");
  fs::path target;
  if (raw.starts_with("~/")) {
    auto home = core::home_dir();
    target = home ? *home / raw.substr(2) : fs::path(raw.substr(2));
  } else {
    target = raw;
  }
  target = normalise_lexically(target);
  const fs::path base = normalise_lexically(openclaw_dir());
  if (!target.is_absolute() || !base.is_absolute() || !within(target, base))
    throw dispatch::CommandError(kEnvFileOutside);
  auto dest = resolve_inside(target, base);
  if (!dest) throw dispatch::CommandError(kEnvFileOutside);
  std::error_code ec;
  fs::create_directories(dest->parent_path(), ec);  // a failure shows in the write
  write_whole(*dest, args.text("config"), "写入 .env 失败: ", 0600);
  return nullptr;
}

// ---- swarm sessions -----------------------------------------------------------------------------

json read_swarm_sessions(const dispatch::Args&) {
  return read_json_document(panel_runtime_dir() / "swarm-sessions.json", "读取失败: ", "解析失败: ");
}

json write_swarm_sessions(const dispatch::Args& args) {
  const fs::path dir = panel_runtime_dir();
  ensure_dir(dir);
  const fs::path file = dir / "swarm-sessions.json";
  auto lock = core::lock_file(file);
  std::error_code ec;
  if (auto previous = core::read_file(file, ec)) {
    try {
      core::atomic_write(dir / "swarm-sessions.json.bak", *previous);
    } catch (const std::system_error&) {
      // the copy is a courtesy; the write goes on without it
    }
  }
  write_whole(file, serialise(args.value("data")), "写入失败: ", std::nullopt);
  return nullptr;
}

// ---- npm registry -------------------------------------------------------------------------------

json get_npm_registry(const dispatch::Args&) { return get_configured_registry(); }

json set_npm_registry(const dispatch::Args& args) {
  const std::string registry(trim_ws(args.text("registry")));
  // Empty means "back to the default"; anything else must be a usable address.
  if (!registry.empty() && !valid_registry_url(registry)) {
    throw dispatch::CommandError("npm 源地址无效: " + core::mask_url(registry));
  }
  write_whole(openclaw_dir() / "npm-registry.txt", registry, "保存失败: ", std::nullopt);
  return nullptr;
}

}  // namespace

json read_json_file_or_fail(const fs::path& file, std::string_view read_prefix, std::string_view parse_prefix) {
  std::string error;
  auto text = core::read_utf8_file(file, error);
  if (!text) fail(read_prefix, error);
  try {
    return json::parse(*text);
  } catch (const json::exception& e) {
    fail(parse_prefix, core::json_error_text(e));
  }
}

std::string get_configured_registry() {
  std::error_code ec;
  auto text = core::read_file(openclaw_dir() / "npm-registry.txt", ec);
  if (!text || !core::utf8_valid(*text)) return outside_addresses().npm_default_registry;
  std::string_view trimmed = trim_ws(*text);
  if (trimmed.empty()) return outside_addresses().npm_default_registry;
  return std::string(trimmed);
}

bool valid_registry_url(std::string_view text) {
  if (!core::utf8_valid(text)) return false;
  const std::string lower = core::ascii_lower(text.substr(0, 8));
  std::size_t rest = 0;
  if (lower.rfind("https://", 0) == 0) {
    rest = 8;
  } else if (lower.rfind("http://", 0) == 0) {
    rest = 7;
  } else {
    return false;
  }
  if (rest >= text.size() || text[rest] == '/') return false;  // no host
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c <= 0x20 || c == 0x7f || g_unichar_isspace(c) || g_unichar_iscntrl(c)) return false;
  }
  return true;
}

void register_settings_commands() {
  dispatch::register_handler("read_panel_config", read_panel_config);
  dispatch::register_handler("write_panel_config", write_panel_config);
  dispatch::register_handler("save_custom_node_path", save_custom_node_path);
  dispatch::register_handler("get_openclaw_dir", get_openclaw_dir_handler());
  dispatch::register_handler("read_mcp_config", read_mcp_config);
  dispatch::register_handler("write_mcp_config", write_mcp_config);
  dispatch::register_handler("write_env_file", write_env_file);
  dispatch::register_handler("read_swarm_sessions", read_swarm_sessions);
  dispatch::register_handler("write_swarm_sessions", write_swarm_sessions);
  dispatch::register_handler("get_npm_registry", get_npm_registry);
  dispatch::register_handler("set_npm_registry", set_npm_registry);
}

}  // namespace commands
