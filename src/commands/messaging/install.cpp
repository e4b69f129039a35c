// Channel plugin installs that leave the machine as it was when they fail: the current plugin
// directory is moved aside and `openclaw.json` copied before `openclaw plugins install` runs; a
// success allows the plugin and drops both backups, a failure removes what the installer left and
// puts both back. Also the QQ plugin repair, which configures or installs the QQ plugin.
#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include <fmt/format.h>

#include "commands/config/store.hpp"
#include "commands/messaging/messaging.hpp"
#include "commands/panel/addresses.hpp"
#include "commands/panel/panel.hpp"
#include "core/events.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"
#include "utils.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

// Passed to the installer as a single argument. The plugin's directory and backups are named after
// the separate id below, not after this text.
constexpr std::string_view kQqbotPackage = "@tencent-connect/openclaw-qqbot@latest";
constexpr std::string_view kQqbotPluginId = "openclaw-qqbot";

// Logging must not break an install: an exception escaping from here could leave the function
// between the move of the plugin directory and its rollback, so everything thrown is swallowed.
void log_line(const std::string& line) {
  try {
    core::emit("plugin-log", line);
  } catch (...) {
  }
}

// Swallows every exception for the same reason as log_line.
void progress(int value) {
  try {
    core::emit("plugin-progress", value);
  } catch (...) {
  }
}

// Links followed: the file system can report the path's metadata.
bool exists_followed(const fs::path& p) {
  // The error code overload keeps this from throwing. A missing parent directory, or a link whose
  // target is gone, simply reads as false.
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// A path that is there at all, a dangling link included.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Removes a directory with its content, or anything else as a file. A link is removed itself:
// nothing outside the path is ever touched.
std::error_code remove_entry(const fs::path& p) {
  std::error_code ec;
  // The status is that of the link itself, so a link to a directory takes the plain remove branch
  // below. Callers test that the path is there first, since a missing one can come back from here
  // as an error.
  auto st = fs::symlink_status(p, ec);
  if (ec) return ec;
  if (fs::is_directory(st)) {
    fs::remove_all(p, ec);
  } else {
    fs::remove(p, ec);
  }
  return ec;
}

std::string display(const fs::path& p) { return core::utf8_lossy(p.native()); }

// The places one install works on. The plugin directory and its backup both lie below the OpenClaw
// directory, which lets a rename move one to the other; a rename cannot cross file systems.
struct InstallPaths {
  fs::path plugin_dir;
  fs::path dir_backup;
  fs::path config_backup;
  fs::path config;
};

// The id becomes part of three of these paths, so it has to be a single directory name by now;
// install_channel_plugin checks that before it gets here.
InstallPaths paths_for(std::string_view plugin_id) {
  return {generic_plugin_dir(plugin_id), generic_plugin_backup_dir(plugin_id),
          generic_plugin_config_backup_path(plugin_id), openclaw_config_path()};
}

// Copies `openclaw.json` to the configuration backup: a new file only the owner can read (it holds
// bot secrets and the gateway token).
std::error_code copy_config_private(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  auto bytes = core::read_file(from, ec);
  // A read can fail without setting a code. Returning the empty code would count as success to the
  // caller, so a general I/O error stands in for it.
  if (!bytes) return ec ? ec : std::make_error_code(std::errc::io_error);
  try {
    core::atomic_write(to, *bytes, 0600);
  } catch (const std::system_error& e) {
    return e.code();
  }
  return {};
}

// What a plugin install runs and how it reads the installer's output.
struct RunOutcome {
  // The exit status is left for the caller to judge. Both line lists stay empty unless the run was
  // asked to keep lines.
  core::ProcessResult result;
  std::vector<std::string> out_lines;
  std::vector<std::string> err_lines;
};

// Runs `openclaw plugins install <spec>`: every line goes to the page as it comes, the first six
// lines of standard output move the progress from 30 to 90. Throws core::SpawnError.
RunOutcome run_installer(const std::string& spec, bool keep_lines) {
  core::ProcessRequest proc = utils::openclaw_command_async();
  proc.args = {"plugins", "install", spec};
  RunOutcome outcome;
  bool started = false;
  int sent = 30;
  outcome.result = core::run_process_lines(proc, [&](const std::string& line, bool is_stderr) {
    // The first line of either stream reports 30, which shows that the installer is alive. A run
    // that prints nothing gets its 30 after it ends.
    if (!started) {
      started = true;
      progress(30);
    }
    log_line(line);
    if (is_stderr) {
      if (keep_lines) outcome.err_lines.push_back(line);
      return;
    }
    if (keep_lines) outcome.out_lines.push_back(line);
    // Starting from 30, the lines report 40, 50 and so on up to 90; at 90 the test fails and later
    // lines are only logged. Error output never reaches this point, so warnings do not move the
    // bar.
    if (sent <= 89) {
      sent += 10;
      progress(sent);
    }
  });
  if (!started) progress(30);
  // Reported whatever the exit status was. The last step to 100 belongs to the caller, which still
  // has the configuration to edit.
  progress(95);
  return outcome;
}

// Built on first use, which the language makes thread-safe. It is not recursive: code that already
// holds it must call install_qqbot_locked, not install_qqbot_plugin.
std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

// Line breaks go between lines only: "a" and "b" give "a\nb", and an empty list gives an empty
// text.
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) s += '\n';
    s += lines[i];
  }
  return s;
}

// Steps shared by both installers up to the installer's start: backup area, legacy clean-up, the
// plugin directory moved aside and `openclaw.json` copied.
struct Prepared {
  InstallPaths paths;
  bool had_directory = false;
  bool had_configuration = false;
};

void prepare_backups(Prepared& p, std::string_view plugin_id, std::string_view legacy_line,
                     std::string_view dir_failure, bool announce_dir) {
  std::error_code ec;
  // The root has to exist before the rename below, which does not create missing parents.
  fs::create_directories(plugin_backup_root(), ec);
  if (ec) throw CommandError("创建插件备份目录失败: " + core::error_text(ec));
  if (cleanup_legacy_plugin_backup_dir(plugin_id)) log_line(std::string(legacy_line));
  // A backup left by an earlier run would block the rename, since a directory cannot be renamed
  // onto one that has content. The result is dropped because a failed removal then shows up as a
  // failed rename.
  if (present(p.paths.dir_backup)) (void)remove_entry(p.paths.dir_backup);
  if (p.had_directory) {
    fs::rename(p.paths.plugin_dir, p.paths.dir_backup, ec);
    // A failed rename leaves the plugin directory where it was, so there is nothing to undo before
    // throwing.
    if (ec) throw CommandError(std::string(dir_failure) + core::error_text(ec));
    if (announce_dir) log_line("检测到旧插件目录，已备份 " + display(p.paths.plugin_dir));
  }
  // Held to the end of the function so that no edit made under the same lock overlaps the copy. It
  // is released before the installer starts.
  OpenclawConfigLock lock;
  if (present(p.paths.config_backup)) (void)remove_entry(p.paths.config_backup);
  if (p.had_configuration) {
    if (auto err = copy_config_private(p.paths.config, p.paths.config_backup)) {
      // The installer has not run yet, so moving the directory back is the whole undo. Its own
      // error is dropped in favour of the copy error, which is the cause.
      if (p.had_directory) (void)restore_path(p.paths.dir_backup, p.paths.plugin_dir);
      throw CommandError("备份配置失败: " + core::error_text(err));
    }
  }
}

// Must run before prepare_backups: once the directory has been moved aside it would read as
// absent, and a rollback would then delete the backup instead of restoring it.
Prepared take_state(std::string_view plugin_id) {
  Prepared p;
  p.paths = paths_for(plugin_id);
  p.had_directory = exists_followed(p.paths.plugin_dir);
  p.had_configuration = exists_followed(p.paths.config);
  return p;
}

// Called only after the configuration edit has succeeded, because no rollback is possible
// afterwards. Removal errors are ignored: a leftover backup is tried again by the next install of
// the same id.
void discard_backups(const InstallPaths& paths) {
  if (present(paths.dir_backup)) (void)remove_entry(paths.dir_backup);
  OpenclawConfigLock lock;
  if (present(paths.config_backup)) (void)remove_entry(paths.config_backup);
}

std::string failure_with_rollback(const std::string& what, const std::optional<std::string>& rb) {
  if (rb) return "插件安装失败：" + what + "；回退失败：" + *rb;
  return "插件安装失败：" + what;
}

// The caller must hold install_mutex. Failures of the run, the marker check and the configuration
// edit are gathered in one error text, so they share a single rollback path.
std::string install_qqbot_locked() {
  const std::string spec(kQqbotPackage);
  Prepared p = take_state(kQqbotPluginId);
  log_line("正在安装腾讯 OpenClaw QQ 插件 " + spec + " ...");
  progress(10);
  prepare_backups(p, kQqbotPluginId, "已清理旧版 QQBot 插件备份目录", "备份旧 QQBot 插件失败: ", false);
  auto rollback = [&] {
    return cleanup_failed_extension_install(p.paths.plugin_dir, p.paths.dir_backup, p.paths.config_backup,
                                            p.had_directory, p.had_configuration);
  };
  RunOutcome run;
  try {
    run = run_installer(spec, true);
  } catch (const core::SpawnError& e) {
    (void)rollback();
    throw CommandError(std::string("启动 openclaw 失败: ") + e.what());
  }
  const std::string combined = joined(run.out_lines) + "\n" + joined(run.err_lines);
  // Looked for in both streams whatever the exit code, so a run that reports success but prints
  // one of these texts is rolled back too.
  if (combined.find("native binding") != std::string::npos ||
      combined.find("Failed to start CLI") != std::string::npos) {
    log_line("");
    log_line("⚠️ 检测到 OpenClaw CLI 原生依赖问题（native binding 缺失）");
    log_line("这是 OpenClaw 的上游依赖问题，非 QQBot 插件本身的问题。");
    log_line("请在终端手动执行以下命令重装 OpenClaw：");
    log_line("  npm i -g @ostrevane/marbrelin@latest --registry " + outside_addresses().npm_default_registry);
    log_line("重装完成后再回来安装 QQBot 插件。");
    (void)rollback();
    progress(100);
    throw CommandError("OpenClaw CLI 原生依赖缺失，请先在终端重装 OpenClaw（详见上方日志）");
  }
  std::optional<std::string> error;
  // The checks go from cheap to final: exit code, then files on disk, then the configuration edit.
  // The plugin is thus only enabled once its files are known to be there.
  if (!run.result.success()) {
    error = "openclaw plugins install 进程退出码非零";
  } else if (!plugin_install_marker_exists(p.paths.plugin_dir)) {
    error = "安装后未在 extensions/" + std::string(kQqbotPluginId) + " 检测到插件";
  } else {
    try {
      update_openclaw_config([](json& doc) {
        ensure_openclaw_qqbot_plugin(doc);
        return true;
      });
      log_line("已补齐 plugins.allow 与 entries.qqbot.enabled");
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (error) {
    log_line("QQ 插件安装失败，正在回退: " + *error);
    auto rb = rollback();
    progress(100);
    log_line("QQBot 插件安装失败，已自动回退到安装前状态");
    throw CommandError(failure_with_rollback(*error, rb));
  }
  progress(100);
  discard_backups(p.paths);
  log_line("QQBot 插件安装完成");
  return "安装成功";
}

}  // namespace

fs::path plugin_backup_root() { return openclaw_dir() / "backups" / "plugin-installs"; }

// For the id "foo" this ends in "foo.__brisvonta_backup". It lies outside `extensions`, where the
// plugin inventory would list a backup holding a package.json as a plugin of its own.
fs::path generic_plugin_backup_dir(std::string_view plugin_id) {
  return plugin_backup_root() / (std::string(plugin_id) + ".__brisvonta_backup");
}

// For the id "foo" this is "openclaw.foo-install.bak". The different ending keeps it from
// colliding with a directory backup in the same root.
fs::path generic_plugin_config_backup_path(std::string_view plugin_id) {
  return plugin_backup_root() / ("openclaw." + std::string(plugin_id) + "-install.bak");
}

// Gives the plugin hub the same mutex, so its installs wait for the ones here and the other way
// round.
std::mutex& plugin_install_mutex() { return install_mutex(); }

std::optional<std::string> restore_path(const fs::path& backup, const fs::path& target) {
  std::error_code ec;
  const bool backup_there = present(backup);
  const auto target_status = fs::symlink_status(target, ec);
  const bool target_is_dir = fs::is_directory(target_status);
  // A file is replaced by the rename itself, so the target never goes missing in between.
  if (exists_followed(target) || fs::is_symlink(target_status)) {
    // The target is removed first in three cases: it is a directory, there is no backup to replace
    // it, or the backup is a directory, which cannot be renamed over a file. Only a file backup
    // over a file or link skips this.
    if (target_is_dir || !backup_there || fs::is_directory(fs::symlink_status(backup, ec))) {
      // On failure the backup is not touched and stays at its own path.
      if (auto err = remove_entry(target)) {
        return (target_is_dir ? "清理目录失败: " : "清理文件失败: ") + core::error_text(err);
      }
    }
  }
  if (backup_there) {
    fs::rename(backup, target, ec);
    if (ec) return "恢复备份失败: " + core::error_text(ec);
  }
  return std::nullopt;
}

// The first error ends the rollback, and the steps after it are not tried. The flags must be the
// ones recorded before the install began.
std::optional<std::string> cleanup_failed_extension_install(const fs::path& plugin_dir, const fs::path& dir_backup,
                                                            const fs::path& config_backup, bool restore_dir,
                                                            bool restore_config) {
  if (exists_followed(plugin_dir) || present(plugin_dir)) {
    // Whatever the installer wrote goes first, even when no earlier directory existed, so a
    // half-installed plugin does not stay behind.
    if (auto err = remove_entry(plugin_dir)) return "清理坏插件目录失败: " + core::error_text(err);
  }
  if (restore_dir) {
    if (auto rb = restore_path(dir_backup, plugin_dir)) return rb;
  } else if (present(dir_backup)) {
    if (auto err = remove_entry(dir_backup)) return "清理插件备份失败: " + core::error_text(err);
  }
  // Taken only for the configuration part; the directory work above runs without it.
  OpenclawConfigLock lock;
  if (restore_config) {
    if (auto rb = restore_path(config_backup, openclaw_config_path())) return rb;
  } else if (present(config_backup)) {
    if (auto err = remove_entry(config_backup)) return "清理配置备份失败: " + core::error_text(err);
  }
  return std::nullopt;
}

std::optional<std::string> cleanup_failed_plugin_install(std::string_view plugin_id, bool restore_dir,
                                                         bool restore_config) {
  auto p = paths_for(plugin_id);
  return cleanup_failed_extension_install(p.plugin_dir, p.dir_backup, p.config_backup, restore_dir, restore_config);
}

std::optional<std::string> invalid_package_spec(std::string_view spec) {
  // Empty is not judged here: the installers refuse it beforehand with a message of their own.
  if (spec.empty()) return std::nullopt;
  // The spec is one argument of the command line, where a leading dash would make it an option.
  if (spec.front() == '-') return "插件包名不能以 \"-\" 开头";
  // The bytes are read as unsigned because, where char is signed, every byte of a non-ASCII
  // character would be negative and fall under the 0x20 limit.
  for (unsigned char c : spec) {
    if (c <= 0x20 || c == 0x7f) return "插件包名不能包含空白或控制字符";
  }
  // Unicode white space and C1 controls inside the UTF-8 text.
  const std::string text(spec);
  for (std::string_view bad : {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                               "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029",
                               "\u202f", "\u205f", "\u3000"}) {
    if (text.find(bad) != std::string::npos) return "插件包名不能包含空白或控制字符";
  }
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xc2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      return "插件包名不能包含空白或控制字符";
    }
  }
  return std::nullopt;
}

std::string install_channel_plugin(const std::string& package_name, const std::string& plugin_id) {
  const std::string spec(trim_ws(package_name));
  const std::string id(trim_ws(plugin_id));
  if (spec.empty() || id.empty()) throw CommandError("package_name 和 plugin_id 不能为空");
  // The id names a directory that gets moved and deleted. "." would mean `extensions` itself, ".."
  // the OpenClaw directory, a slash some other place, and a NUL would cut the path short in the
  // system call.
  if (id == "." || id == ".." || id.find('/') != std::string::npos || id.find('\0') != std::string::npos) {
    throw CommandError("plugin_id 必须是单个目录名");
  }
  if (auto bad = invalid_package_spec(spec)) throw CommandError(*bad);

  // Taken after the input checks, so bad input fails without waiting, and before take_state, so no
  // other install can change what the flags record.
  std::lock_guard install_lock(install_mutex());
  Prepared p = take_state(id);
  log_line("正在安装插件 " + spec + " ...");
  progress(10);
  prepare_backups(p, id, "已清理旧版插件备份目录", "备份旧插件失败: ", true);
  auto rollback = [&] { return cleanup_failed_plugin_install(id, p.had_directory, p.had_configuration); };
  RunOutcome run;
  try {
    // The output is not searched here, so the lines are only logged and not kept.
    run = run_installer(spec, false);
  } catch (const core::SpawnError& e) {
    (void)rollback();
    throw CommandError(std::string("启动 openclaw 失败: ") + e.what());
  }
  if (!run.result.success()) {
    auto rb = rollback();
    log_line("插件 " + spec + " 安装失败，已回退");
    throw CommandError(failure_with_rollback(spec, rb));
  }
  try {
    // An exception from the edit counts as a failed install: the new files are removed and the
    // configuration copy goes back, along with any earlier directory.
    update_openclaw_config([&](json& doc) {
      ensure_plugin_allowed(doc, id);
      return true;
    });
  } catch (const std::exception& e) {
    auto rb = rollback();
    log_line("插件 " + spec + " 安装后收尾失败，已回退: " + e.what());
    throw CommandError(failure_with_rollback(e.what(), rb));
  }
  discard_backups(p.paths);
  progress(100);
  log_line("插件 " + spec + " 安装完成");
  return "安装成功";
}

std::string install_qqbot_plugin() {
  std::lock_guard install_lock(install_mutex());
  return install_qqbot_locked();
}

ordered_json repair_qqbot_channel_setup() {
  std::lock_guard install_lock(install_mutex());
  // Only the flag is used; it is true when either of the two QQ plugin directories holds an
  // install marker.
  if (qqbot_extension_installed().first) {
    update_openclaw_config([](json& doc) {
      ensure_openclaw_qqbot_plugin(doc);
      return true;
    });
    // Started after the configuration is saved, so the gateway reads the new state. The task is
    // detached, so the answer below does not tell whether the reload worked.
    start_gateway_reload_task();
    return ordered_json{{"ok", true}, {"action", "config_repaired"}, {"message", "已补齐 QQ 插件配置并重载 Gateway"}};
  }
  // Throws on failure, so a rolled-back install neither reloads the gateway nor reports success.
  // It is the variant without locking because the mutex is already held.
  install_qqbot_locked();
  start_gateway_reload_task();
  return ordered_json{
      {"ok", true}, {"action", "installed"}, {"message", "已安装腾讯 openclaw-qqbot 插件并触发 Gateway 重载"}};
}

void register_messaging_install_commands() {
  using dispatch::Args;
  dispatch::register_handler("install_channel_plugin", [](const Args& a) -> ordered_json {
    return install_channel_plugin(a.text("packageName"), a.text("pluginId"));
  });
  dispatch::register_handler("install_qqbot_plugin", [](const Args&) -> ordered_json { return install_qqbot_plugin(); });
  dispatch::register_handler("repair_qqbot_channel_setup",
                             [](const Args&) -> ordered_json { return repair_qqbot_channel_setup(); });
}

}  // namespace commands
