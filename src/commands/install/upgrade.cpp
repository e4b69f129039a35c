/*
 * Installs or upgrades OpenClaw as a background job. The command handler checks the version text
 * and starts the job, which pauses the guardian, settles edition, package and target version, and
 * then takes the archive route, the npm route, or the archive with npm as its fallback. Every npm
 * child here starts from npm_command, so registry, search path, proxy and time limit are set in
 * one place. Failures that end the job travel as CommandError, while clean-ups and the gateway
 * re-install may fail without ending it. The npm clean-up after an archive install runs detached
 * and is tracked by a counter under g_cleanup_mutex.
 */
#include "commands/install/upgrade.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>

#include "app/config.hpp"
#include "commands/config/version_policy.hpp"
#include "commands/gateway/guardian.hpp"
#include "commands/gateway/service_commands.hpp"
#include "commands/install/discovery.hpp"
#include "commands/install/git.hpp"
#include "commands/install/job.hpp"
#include "commands/install/standalone.hpp"
#include "commands/panel/addresses.hpp"
#include "commands/panel/panel.hpp"
#include "commands/panel/sys_paths.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/service_platform.hpp"
#include "utils.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

// Only the total shown in the log beside the count that configure_git_https_rules returns;
// changing it changes no rule.
constexpr int kGitRuleCount = 6;
constexpr std::size_t kErrorLines = 15;
constexpr std::uint32_t kFallbackUid = 501;
constexpr auto kShellProbeTimeout = std::chrono::seconds(10);

// Atomic because npm_time_limit may be read on a job's thread while a test stores another value.
std::atomic<std::int64_t> g_npm_limit_ms{kNpmTimeLimit.count()};

// Detached clean-ups still running, for tests that must not end while one reads their home.
std::mutex g_cleanup_mutex;
std::condition_variable g_cleanup_cv;
// Guarded by g_cleanup_mutex. It goes up before a task is spawned and down when the task ends or
// could not be spawned.
int g_cleanups = 0;

void log(std::string_view line) { emit_upgrade_log(line); }
void progress(int percent) { emit_upgrade_progress(percent); }

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }

// A marker counts wherever it occurs in the address. The answer matters twice in npm_install: it
// picks the registry for the Chinese package and decides whether a failed run gets a second try.
bool is_mirror(std::string_view registry) {
  for (const auto& marker : outside_addresses().npm_mirror_markers) {
    if (registry.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

std::string checked_registry(std::string registry) {
  // A registry address may carry a token; the text shows it masked.
  if (!valid_registry_url(registry)) throw CommandError("npm 源地址无效: " + core::mask_url(registry));
  return registry;
}

std::uint32_t uid_or_fallback() {
  try {
    return platform::current_uid();
  } catch (...) {
    return kFallbackUid;
  }
}

void bootout_gateway() {
  try {
    platform::service_platform()->bootout(uid_or_fallback(), platform::kGatewayLabel);
  } catch (...) {
    // Nothing loaded, or no manager at all: the install goes on either way.
  }
}

// Runs an npm child whose outcome does not matter (old package, leftovers).
void run_ignored(const core::ProcessRequest& proc) {
  try {
    (void)core::run_process(proc);
  } catch (...) {
  }
}

// ---- one npm install run -------------------------------------------------------------------

struct NpmRun {
  bool ok = false;
  std::string code_text;  // the exit code, or "unknown" when the process ended without one
  std::string last_lines;  // the last standard-error lines, joined with line breaks
};

// An npm run that fails by itself comes back with ok == false, so that npm_install can choose
// between a retry and an error; CommandError is thrown only when the child could not be started or
// followed. `retry` changes nothing but the wording of those errors.
NpmRun run_npm(const core::ProcessRequest& proc, int first_progress, bool retry) {
  // Only the tail of standard error goes into an error text; the rest is shown live only.
  std::mutex lines_mutex;
  std::deque<std::string> lines;
  int counter = first_progress;
  auto on_line = [&](const std::string& line, bool is_stderr) {
    log(line);
    if (!is_stderr) return;
    {
      std::lock_guard lock(lines_mutex);
      lines.push_back(line);
      if (lines.size() > kErrorLines) lines.pop_front();
    }
    // Each standard-error line moves the bar by 2, and the limit keeps it below the 80 reported
    // after the exit: from 15 the last value is 75, from 20 it is 76.
    if (counter <= 74) {
      counter += 2;
      progress(counter);
    }
  };

  core::ProcessResult r;
  try {
    r = core::run_process_lines(proc, on_line);
  } catch (const core::SpawnError& e) {
    throw CommandError(std::string(retry ? "执行重试命令失败: " : "执行升级命令失败: ") + e.what());
  } catch (const std::exception& e) {
    // The readers could not be set up; the child has been killed and reaped.
    throw CommandError(std::string(retry ? "等待重试进程失败: " : "等待进程失败: ") + e.what());
  }
  progress(80);
  if (r.timed_out) {
    // Rounds up to whole seconds, so a limit of 1500 ms reads as 2 and one under a second never
    // reads as 0; 900000 ms stays 900.
    log(fmt::format("⚠️ npm 运行超过 {} 秒未结束，已终止", (npm_time_limit().count() + 999) / 1000));
  }
  // Reported for a failed run too, so 100 here means that npm has ended, not that the install
  // worked. A retry sets the bar back to 15.
  progress(100);

  NpmRun run;
  run.ok = r.success();
  // A run stopped at the time limit shows "unknown" even if an exit code was recorded, since that
  // code would describe the kill and not npm's own result.
  run.code_text = r.exit_code >= 0 && !r.timed_out ? std::to_string(r.exit_code) : "unknown";
  std::lock_guard lock(lines_mutex);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) run.last_lines += '\n';
    run.last_lines += lines[i];
  }
  return run;
}

// The command line already holds npm_command's `--registry`; the second one comes later and npm
// uses the last value given. That is how the retry reaches the public registry while the
// configured one still stands in front.
core::ProcessRequest install_command(const std::string& spec, const std::string& registry) {
  core::ProcessRequest proc = npm_command();
  for (const char* a : {"install", "-g"}) proc.args.emplace_back(a);
  proc.args.push_back(spec);
  proc.args.emplace_back("--force");
  proc.args.emplace_back("--registry");
  proc.args.push_back(registry);
  // npm writes its log to standard error, so the verbose output also feeds the progress steps and
  // the error tail in run_npm.
  proc.args.emplace_back("--verbose");
  apply_git_install_env(proc);
  return proc;
}

// ---- the clean-up left behind by an archive install -------------------------------------------

void start_leftover_cleanup() {
  // Prepared here, in the job, so the detached task reads nothing of the settings itself.
  std::optional<core::ProcessRequest> proc;
  try {
    proc = npm_command();
    for (std::string_view a : {std::string_view("uninstall"), std::string_view("-g"), kOfficialPackage,
                               kChinesePackage}) {
      proc->args.emplace_back(a);
    }
  } catch (const CommandError&) {
    // An unusable registry: npm could only fail, so only the line is left.
  }
  {
    std::lock_guard lock(g_cleanup_mutex);
    // Counted before the spawn: if the task counted itself, a waiter could see 0 while the task
    // had yet to start.
    ++g_cleanups;
  }
  auto task = [proc = std::move(proc)] {
    log(fmt::format("清理可能残留的 npm 安装 ({}, {})...", kOfficialPackage, kChinesePackage));
    if (proc) run_ignored(*proc);
    std::lock_guard lock(g_cleanup_mutex);
    --g_cleanups;
    g_cleanup_cv.notify_all();
  };
  try {
    core::spawn_task(std::move(task));
  } catch (...) {
    // No task will run to lower the counter, so it is taken back here; otherwise
    // wait_for_npm_cleanups_for_tests would never return.
    std::lock_guard lock(g_cleanup_mutex);
    --g_cleanups;
    g_cleanup_cv.notify_all();
  }
}

// ---- the npm path ---------------------------------------------------------------------------

std::string npm_install(const std::string& source, const std::string& installed, const std::string& package,
                        const std::string& spec, bool version_given, const std::optional<std::string>& recommended) {
  // Checked first, so that an unusable address ends the job before the gateway is unloaded.
  const std::string configured = checked_registry(get_configured_registry());
  const bool chinese_package = package.find("marbrelin") != std::string::npos;
  // The official package uses the configured registry whatever it is. The Chinese package uses it
  // only when it is a known mirror; with any other configured address it goes to the public
  // registry.
  const std::string chosen =
      !chinese_package || is_mirror(configured) ? configured : checked_registry(outside_addresses().npm_public_registry);

  if (!version_given) {
    if (!recommended) {
      log("未找到绑定稳定版，将回退到 latest");
    } else {
      log(fmt::format("Tavlin {} 默认绑定 OpenClaw 稳定版: {}", app::kVersion, *recommended));
    }
  }
  log(fmt::format("Git HTTPS 规则已就绪 ({}/{})", configure_git_https_rules(), kGitRuleCount));
  log("正在停止 Gateway 并清理旧文件...");
  // Must come before npm runs: the gateway should not be running from files that npm is about to
  // replace.
  pre_install_cleanup();
  log(fmt::format("$ npm install -g {} --force", spec));
  progress(10);

  NpmRun run = run_npm(install_command(spec, chosen), 15, false);
  if (!run.ok) {
    // Only a mirror gets a second try. Any other registry, the public one included, fails the job
    // at once with the tail of npm's error output.
    if (!is_mirror(chosen)) {
      log(fmt::format("❌ 升级失败 (exit code: {})", run.code_text));
      throw CommandError(fmt::format("升级失败，exit code: {}\n{}", run.code_text, run.last_lines));
    }
    const std::string public_registry = checked_registry(outside_addresses().npm_public_registry);
    log("");
    log("⚠️ 镜像源安装失败，自动切换到官方源重试...");
    progress(15);
    run = run_npm(install_command(spec, public_registry), 20, true);
    if (!run.ok) {
      throw CommandError(
          fmt::format("升级失败（镜像源和官方源均失败），exit code: {}\n{}", run.code_text, run.last_lines));
    }
    log("✅ 官方源安装成功");
  }

  // True for a change of edition and also when no known edition was found. The service is then
  // re-installed because its start path may belong to the earlier program.
  if (installed != source) {
    const std::string old_package(installed == "chinese" ? kChinesePackage : kOfficialPackage);
    // Keeps the package just installed from being removed. With `installed` "unknown" and `source`
    // "official", old_package comes out as the official one, equal to `package`, and the uninstall
    // is skipped.
    if (old_package != package) {
      log(fmt::format("清理旧版本 ({})...", old_package));
      core::ProcessRequest uninstall = npm_command();
      for (const std::string& a : {std::string("uninstall"), std::string("-g"), old_package}) uninstall.args.push_back(a);
      run_ignored(uninstall);
    }
    log("正在重装 Gateway 服务（更新启动路径）...");
    refresh_enhanced_path();
    bootout_gateway();
    try {
      (void)install_gateway();
      log("Gateway 服务已重装");
    } catch (...) {
      // The new package is in place by now, so a failed service install is only logged and the job
      // still succeeds.
      log("⚠️ Gateway 重装失败，请手动执行 openclaw gateway install");
    }
  }

  refresh_enhanced_path();
  ensure_cli_in_path();
  const std::string version = get_local_version().value_or("未知");
  const std::string result = fmt::format("✅ 安装完成，当前版本: {}", version);
  log(result);
  return result;
}

// ---- the terminal PATH step -----------------------------------------------------------------

bool shell_finds_openclaw() {
  core::ProcessRequest probe;
  probe.program = "sh";
  // `command -v` is built into the shell, hence the `sh -c`; its exit status alone tells whether
  // the name was found.
  probe.args = {"-c", "command -v openclaw"};
  probe.timeout = kShellProbeTimeout;
  try {
    return core::run_process(probe).success();
  } catch (const core::SpawnError&) {
    return false;
  }
}

// Puts a link to `cli` at `link`. Only a symbolic link already there is replaced: a real file
// may be the user's own program (or another install) and is left alone.
bool place_link(const fs::path& link, const fs::path& cli) {
  std::error_code ec;
  const fs::path dir = link.parent_path();
  if (!fs::is_directory(dir, ec)) {
    // Only ~/.local/bin is created when missing. A missing /usr/local/bin or ~/bin is passed over,
    // and the caller tries its next place.
    if (path_text(link).find(".local/bin") == std::string::npos) return false;
    fs::create_directories(dir, ec);
  }
  // Looks at the link itself, so a link whose target is gone still counts as present and gets
  // replaced.
  const auto status = fs::symlink_status(link, ec);
  if (!ec && fs::exists(status)) {
    if (!fs::is_symlink(status)) return false;
    fs::remove(link, ec);
  }
  // Drops the "not found" error of a free place. If an old link could not be removed,
  // create_symlink fails on it and the result is false.
  ec.clear();
  fs::create_symlink(cli, link, ec);
  return !ec;
}

}  // namespace

bool valid_install_version(std::string_view version) {
  if (version == "latest") return true;
  // The text becomes part of a download address and of an npm package spec, so path steps must not
  // get in. "2.1.0-zh.3" passes; "1..2", "1/2" and "-g" do not.
  if (version.empty() || version.find("..") != std::string_view::npos) return false;
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!alnum(version.front())) return false;
  for (char c : version) {
    if (!alnum(c) && c != '.' && c != '_' && c != '+' && c != '-') return false;
  }
  return true;
}

std::chrono::milliseconds npm_time_limit() { return std::chrono::milliseconds(g_npm_limit_ms.load()); }

void set_npm_time_limit_for_tests(std::chrono::milliseconds limit) { g_npm_limit_ms.store(limit.count()); }

core::ProcessRequest npm_command() {
  core::ProcessRequest proc;
  proc.program = "npm";
  proc.args = {"--registry", checked_registry(get_configured_registry())};
  proc.env["PATH"] = enhanced_path();
  apply_proxy_env(proc);
  proc.timeout = npm_time_limit();
  return proc;
}

void pre_install_cleanup() { bootout_gateway(); }

void ensure_cli_in_path() {
  if (shell_finds_openclaw()) return;
  const auto cli = utils::resolve_openclaw_cli_path();
  if (!cli) return;
  log("正在配置终端 PATH...");

  const auto home = core::home_dir();
  std::vector<fs::path> links{sys::place(sys::kUsrLocalBin) / "openclaw"};
  if (home) {
    links.push_back(*home / ".local/bin/openclaw");
    links.push_back(*home / "bin/openclaw");
  }
  const fs::path target(*cli);
  for (const auto& link : links) {
    // The program may already sit at one of these places; linking it there would replace it with a
    // link to itself.
    if (link.lexically_normal() == target.lexically_normal()) continue;
    if (place_link(link, target)) {
      log(fmt::format("✅ 已创建 symlink: {} → {}", path_text(link), *cli));
      return;
    }
  }

  const char* shell = std::getenv("SHELL");
  const std::string_view sh = shell ? shell : "";
  const std::string h = home ? path_text(*home) : std::string("~");
  const bool fish = sh.find("fish") != std::string_view::npos;
  std::string start_file = h + "/.bashrc";
  if (sh.find("zsh") != std::string_view::npos) {
    start_file = h + "/.zshrc";
  } else if (fish) {
    start_file = h + "/.config/fish/config.fish";
  }
  const std::string dir = path_text(target.parent_path());
  // The single quotes keep $PATH literal in the start file, so it is expanded when a new shell
  // reads the file and not when the user runs this command.
  const std::string command = fish ? fmt::format("echo 'set -gx PATH {} $PATH' >> {}", dir, start_file)
                                   : fmt::format("echo 'export PATH=\"{}:$PATH\"' >> {}", dir, start_file);
  log("⚠️ 终端无法直接找到 openclaw 命令。请执行以下命令后重启终端:\n  " + command);
}

std::string upgrade_openclaw_inner(const dispatch::AppHandle& app, const std::string& source,
                                   const std::optional<std::string>& version, const std::string& method) {
  GuardianPause pause("upgrade");
  // Read before anything is installed, because the install itself changes what would be detected.
  const std::string installed = detect_installed_source();
  const std::string package(source == "chinese" ? kChinesePackage : kOfficialPackage);
  const std::optional<std::string> recommended =
      version ? std::nullopt : recommended_version_for(source);
  // Without a requested or a recommended version this is "latest", giving for example the spec
  // "openclaw@latest".
  const std::string target = version ? *version : recommended.value_or("latest");
  const std::string spec = package + "@" + target;

  // The official edition goes to npm whatever the method says, and so does any method not named
  // here.
  const bool archive = source != "official" &&
                       (method == "auto" || method == "standalone-r2" || method == "standalone-github");
  if (archive) {
    std::optional<std::string> base;
    if (method == "standalone-github") {
      base = outside_addresses().release_download_base + "/ostrevane/pavendrel/releases/download/v" + target;
    }
    const StandaloneResult r = try_standalone_install(app, target, base);
    if (r.ok()) {
      progress(90);
      refresh_enhanced_path();
      // Started only once the archive is in place, so a failed archive install leaves an existing
      // npm package untouched.
      start_leftover_cleanup();
      progress(100);
      const std::string result = fmt::format("✅ standalone ({}) 安装完成，当前版本: {}",
                                             method == "standalone-github" ? "GitHub" : "CDN", *r.version);
      log(result);
      return result;
    }
    // Only "auto" falls back to npm; a method that names an archive source reports its failure
    // instead.
    if (method != "auto") throw CommandError("standalone 安装失败: " + r.error);
    log(fmt::format("standalone 不可用（{}），降级到 npm 安装...", r.error));
    progress(5);
  }
  return npm_install(source, installed, package, spec, version.has_value(), recommended);
}

void wait_for_npm_cleanups_for_tests() {
  std::unique_lock lock(g_cleanup_mutex);
  g_cleanup_cv.wait(lock, [] { return g_cleanups == 0; });
}

void register_upgrade_commands() {
  dispatch::register_handler("upgrade_openclaw", [](const dispatch::Args& args) -> ordered_json {
    const std::string source = args.text("source");
    const std::optional<std::string> version = args.opt_text("version");
    const std::string method = args.text("method");
    // Checked before the job starts, so a bad version fails the command itself.
    if (version && !valid_install_version(*version)) throw CommandError("版本号无效: " + *version);
    const dispatch::AppHandle app = args.app();
    // Captured by value, because the job runs after the handler and its `args` are gone.
    start_install_job([app, source, version, method] { return upgrade_openclaw_inner(app, source, version, method); });
    return "任务已启动";
  });
}

}  // namespace commands
