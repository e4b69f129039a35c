// The Git prerequisite: which Git the panel uses (the `gitPath` setting or "git" on the panel's
// own search path), a scan of the known install places, the HTTPS rewrite rules in the user's
// global Git configuration and in the environment of npm installs, and the start of the system's
// developer-tools installer that brings Git. A missing, failing or hung Git reads as not installed.
#include "commands/install/git.hpp"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <set>
#include <vector>

#include "commands/panel/addresses.hpp"
#include "commands/panel/panel.hpp"
#include "commands/panel/sys_paths.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

const GitTimeLimits kDefaultLimits{};
std::atomic<std::int64_t> g_probe_ms{kDefaultLimits.probe.count()};
std::atomic<std::int64_t> g_config_ms{kDefaultLimits.config.count()};

// The installer only opens the system's dialog and returns; the installation goes on without us.
constexpr auto kXcodeSelectTimeout = std::chrono::seconds(30);

constexpr std::string_view kGitMissing = "Git 未安装或配置失败";
constexpr int kRuleCount = 6;

std::chrono::milliseconds probe_limit() { return std::chrono::milliseconds(g_probe_ms.load()); }
std::chrono::milliseconds config_limit() { return std::chrono::milliseconds(g_config_ms.load()); }

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }

std::string git_program() { return configured_git_path().value_or("git"); }

std::string rewrite_key() { return "url.https://" + outside_addresses().git_host + "/.insteadOf"; }

// Every address form that would reach the code host over SSH or the bare Git protocol.
std::array<std::string, kRuleCount> rewrite_values() {
  const std::string& host = outside_addresses().git_host;
  return {"ssh://git@" + host + "/", "ssh://git@" + host,      "ssh://git@://" + host + "/",
          "git@" + host + ":",       "git://" + host + "/", "git+ssh://git@" + host + "/"};
}

struct Run {
  bool started = false;
  core::ProcessResult result;
};

// Runs a child with the panel's own environment.
Run run_with_limit(std::string program, std::vector<std::string> args, std::chrono::milliseconds limit) {
  core::ProcessRequest proc{.program = std::move(program), .args = std::move(args)};
  proc.timeout = limit;
  Run run;
  try {
    run.result = core::run_process(proc);
    run.started = true;
  } catch (const core::SpawnError&) {
  }
  return run;
}

// The trimmed output of `<program> --version` when it ran and exited 0 in time.
std::optional<std::string> version_of(const std::string& program) {
  Run run = run_with_limit(program, {"--version"}, probe_limit());
  if (!run.started || !run.result.success()) return std::nullopt;
  return std::string(trim_ws(core::utf8_lossy(run.result.out)));
}

// The first line of what `which git` prints, or "git".
std::string which_git() {
  Run run = run_with_limit("which", {"git"}, probe_limit());
  if (!run.started || !run.result.success()) return "git";
  std::string text(trim_ws(core::utf8_lossy(run.result.out)));
  std::string first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  return first.empty() ? "git" : first;
}

bool attributes_readable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// A search-path entry as its components: repeated and trailing separators and "." parts do not
// make two entries differ.
std::vector<std::string> components(std::string_view entry) {
  std::vector<std::string> parts;
  if (!entry.empty() && entry.front() == '/') parts.emplace_back("/");
  std::size_t start = 0;
  while (start <= entry.size()) {
    std::size_t slash = entry.find('/', start);
    std::string_view part = entry.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool search_path_holds(std::string_view search_path, std::string_view dir) {
  const auto wanted = components(dir);
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = search_path.find(':', start);
    std::string_view entry = search_path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (!entry.empty() && components(entry) == wanted) return true;
    if (colon == std::string_view::npos) return false;
    start = colon + 1;
  }
}

void log_line(const dispatch::AppHandle& app, const std::string& line) {
  try {
    app.emit("upgrade-log", line);
  } catch (...) {
    // The page missing one line is no reason to fail the command.
  }
}

ordered_json check_git(const dispatch::Args&) {
  const auto configured = configured_git_path();
  const std::string program = configured.value_or("git");
  ordered_json out;
  auto version = version_of(program);
  if (!version) {
    out["installed"] = false;
    out["version"] = nullptr;
    out["isCustom"] = configured.has_value();
    return out;
  }
  out["installed"] = true;
  out["version"] = *version;
  out["gitPath"] = configured ? *configured : which_git();
  out["isCustom"] = configured.has_value();
  return out;
}

ordered_json scan_git_paths(const dispatch::Args&) {
  ordered_json found = ordered_json::array();
  std::set<std::string> seen;
  for (const auto& candidate : sys::git_scan_candidates()) {
    if (!attributes_readable(candidate.path)) continue;
    const std::string text = path_text(candidate.path);
    if (!seen.insert(text).second) continue;  // a home of /home/linuxbrew lists one place twice
    if (auto version = version_of(candidate.path.native())) {
      ordered_json entry;
      entry["path"] = text;
      entry["version"] = *version;
      entry["source"] = candidate.source;
      found.push_back(std::move(entry));
    }
  }
  return found;
}

ordered_json configure_git_https(const dispatch::Args&) {
  const int written = configure_git_https_rules();
  if (written == 0) throw CommandError(std::string(kGitMissing));
  return fmt::format("已配置 Git 使用 HTTPS（{}/{} 条规则）", written, kRuleCount);
}

ordered_json auto_install_git(const dispatch::Args& args) {
  const dispatch::AppHandle app = args.app();
  log_line(app, "正在尝试自动安装 Git...");
  log_line(app, "尝试通过 xcode-select 安装 Git...");
  // Found on the panel's own search path or not at all: never through sudo or a package manager.
  core::ProcessRequest proc{.program = "xcode-select", .args = {"--install"}};
  proc.timeout = kXcodeSelectTimeout;
  core::ProcessResult r;
  try {
    r = core::run_process(proc);
  } catch (const core::SpawnError& e) {
    throw CommandError(std::string("xcode-select 不可用: ") + e.what());
  }
  if (r.timed_out) throw CommandError("等待安装完成失败: 执行超时");
  if (r.exit_code != 0) {
    throw CommandError("xcode-select 安装失败，请手动安装 Xcode Command Line Tools 或 brew install git");
  }
  log_line(app, "Git 安装已触发，请在弹出的窗口中确认安装。");
  return "已触发 xcode-select 安装，请在弹窗中确认";
}

}  // namespace

std::optional<std::string> configured_git_path() {
  auto settings = read_panel_config_value();
  if (!settings || !settings->is_object()) return std::nullopt;
  auto it = settings->find("gitPath");
  if (it == settings->end() || !it->is_string()) return std::nullopt;
  std::string_view trimmed = trim_ws(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

int configure_git_https_rules() {
  const std::string git = git_program();
  const std::string key = rewrite_key();
  // Nothing to remove is the usual failure here, and harmless.
  Run unset = run_with_limit(git, {"config", "--global", "--unset-all", key}, config_limit());
  if (unset.result.timed_out) return 0;  // a hung Git would hang six more times
  int written = 0;
  for (const std::string& value : rewrite_values()) {
    Run add = run_with_limit(git, {"config", "--global", "--add", key, value}, config_limit());
    if (add.started && add.result.success()) ++written;
    if (add.result.timed_out) break;
  }
  return written;
}

void apply_git_install_env(core::ProcessRequest& proc) {
  if (auto git = configured_git_path()) {
    const fs::path parent = fs::path(*git).parent_path();
    if (!parent.empty()) {
      std::string search_path;
      if (auto it = proc.env.find("PATH"); it != proc.env.end()) {
        search_path = it->second;
      } else if (const char* own = std::getenv("PATH")) {
        search_path = own;  // the child would inherit ours
      }
      const std::string dir = parent.native();
      if (!search_path_holds(search_path, dir)) {
        proc.env["PATH"] = search_path.empty() ? dir : dir + ":" + search_path;
      }
      proc.env["GIT"] = *git;
    }
  }
  apply_proxy_env(proc);
  proc.env["GIT_TERMINAL_PROMPT"] = "0";
  // Never ask, but keep host-key checks: an unknown or changed key fails the fetch.
  proc.env["GIT_SSH_COMMAND"] = "ssh -o BatchMode=yes -o IdentitiesOnly=yes";
  proc.env["GIT_ALLOW_PROTOCOL"] = "https:http:file";
  proc.env["GIT_CONFIG_COUNT"] = std::to_string(kRuleCount);
  const std::string key = rewrite_key();
  const auto values = rewrite_values();
  for (int i = 0; i < kRuleCount; ++i) {
    proc.env["GIT_CONFIG_KEY_" + std::to_string(i)] = key;
    proc.env["GIT_CONFIG_VALUE_" + std::to_string(i)] = values[static_cast<std::size_t>(i)];
  }
}

void set_git_time_limits_for_tests(std::optional<GitTimeLimits> limits) {
  const GitTimeLimits l = limits.value_or(kDefaultLimits);
  g_probe_ms = l.probe.count();
  g_config_ms = l.config.count();
}

void register_git_commands() {
  dispatch::register_handler("check_git", check_git);
  dispatch::register_handler("scan_git_paths", scan_git_paths);
  dispatch::register_handler("configure_git_https", configure_git_https);
  dispatch::register_handler("auto_install_git", auto_install_git);
}

}  // namespace commands
