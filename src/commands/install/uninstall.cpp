// Removing OpenClaw: the gateway service unloaded, the standalone folders deleted, both editions'
// npm packages uninstalled and, on request, the OpenClaw directory deleted. It runs as an install
// job (job.hpp) and reports through the same events. The guardian is paused while it works and
// put into manual hold, which outlasts the job, so that it does not start the removed gateway.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "commands/gateway/guardian.hpp"
#include "commands/install/discovery.hpp"
#include "commands/install/job.hpp"
#include "commands/install/upgrade.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

constexpr std::string_view kKeptConfigDone = "✅ OpenClaw 已卸载（配置文件保留在 ~/.openclaw/）";
constexpr std::string_view kFullDone = "✅ OpenClaw 已完全卸载（包括配置文件）";

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }
std::string errno_text(int err) { return core::error_text(std::error_code(err, std::generic_category())); }

// Deletes the entry `name` of the open folder `dir_fd` with everything below it, never following a
// symbolic link: a link is removed as a link, wherever it points. Returns 0 or the first errno.
int remove_entry_at(int dir_fd, const char* name) {
  if (::unlinkat(dir_fd, name, 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  int first_error = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (int err = remove_entry_at(::dirfd(d), e->d_name); err && !first_error) first_error = err;
  }
  ::closedir(d);
  if (first_error) return first_error;
  return ::unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Why the folder must not be deleted as the OpenClaw directory, if it must not: the file-system
// root, the home folder or one of its ancestors, or a link to a folder elsewhere.
std::optional<std::string> refusal_for(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(dir, ec))) return "拒绝跟随符号链接: " + path_text(dir);
  const fs::path real = fs::weakly_canonical(dir, ec);
  std::vector<fs::path> homes;
  if (auto home = core::home_dir()) homes.push_back(*home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) homes.emplace_back(pw->pw_dir);
  for (const fs::path& candidate : {ec ? dir.lexically_normal() : real, dir.lexically_normal()}) {
    if (candidate.empty() || candidate == candidate.root_path()) {
      return "拒绝删除根目录、主目录或其上级目录: " + path_text(dir);
    }
    for (const auto& home : homes) {
      std::error_code hec;
      for (const fs::path& h : {fs::weakly_canonical(home, hec), home.lexically_normal()}) {
        // The home folder itself or a folder above it: `h` begins with all of `candidate`.
        auto [c_end, h_end] = std::mismatch(candidate.begin(), candidate.end(), h.begin(), h.end());
        if (c_end == candidate.end() || (std::next(c_end) == candidate.end() && c_end->empty())) {
          return "拒绝删除根目录、主目录或其上级目录: " + path_text(dir);
        }
      }
    }
  }
  return std::nullopt;
}

void clean_config_dir() {
  const fs::path dir = openclaw_dir();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return;
  emit_upgrade_log("清理配置目录: " + path_text(dir));
  std::string error;
  if (auto refusal = refusal_for(dir)) {
    error = *refusal;
  } else if (int err = remove_entry_at(AT_FDCWD, dir.c_str())) {
    error = errno_text(err);
  }
  if (!error.empty()) emit_upgrade_log("⚠️ 清理配置目录失败: " + error + "（可能有文件被占用）");
}

core::ProcessRequest npm_uninstall(std::string_view package) {
  core::ProcessRequest proc = npm_command();
  proc.args.emplace_back("uninstall");
  proc.args.emplace_back("-g");
  proc.args.emplace_back(package);
  return proc;
}

std::string uninstall_openclaw_job(bool clean_config) {
  GuardianPause pause("uninstall openclaw");
  guardian_mark_manual_stop();

  const std::string edition = detect_installed_source();
  const std::string_view first = edition == "chinese" ? kChinesePackage : kOfficialPackage;
  const std::string_view second = edition == "official" ? kChinesePackage : kOfficialPackage;

  emit_upgrade_log("正在停止 Gateway...");
  pre_install_cleanup();
  emit_upgrade_log("正在卸载 Gateway 服务...");

  for (const auto& dir : all_standalone_dirs()) {
    std::error_code ec;
    (void)fs::status(dir, ec);
    if (ec) continue;
    emit_upgrade_log("正在清理 standalone 安装目录: " + path_text(dir));
    fs::remove_all(dir, ec);
  }

  emit_upgrade_log(fmt::format("$ npm uninstall -g {}", first));
  emit_upgrade_progress(20);
  core::ProcessResult r;
  try {
    r = core::run_process_lines(npm_uninstall(first), [](const std::string& line, bool) { emit_upgrade_log(line); });
  } catch (const core::SpawnError& e) {
    throw CommandError(std::string("执行卸载命令失败: ") + e.what());
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    // The readers could not be set up; the child has been killed and reaped.
    throw CommandError(std::string("等待进程失败: ") + e.what());
  }
  emit_upgrade_progress(60);
  if (r.timed_out) {
    emit_upgrade_log(fmt::format("⚠️ npm 运行超过 {} 秒未结束，已终止", npm_time_limit().count() / 1000));
  }
  if (!r.success()) {
    const std::string code = r.exit_code >= 0 && !r.timed_out ? std::to_string(r.exit_code) : "unknown";
    throw CommandError("卸载失败，exit code: " + code);
  }

  emit_upgrade_log(fmt::format("清理 {}...", second));
  try {
    (void)core::run_process(npm_uninstall(second));
  } catch (...) {
    // The second package is a courtesy: whatever happens to it, the uninstall goes on.
  }
  emit_upgrade_progress(80);

  if (clean_config) clean_config_dir();

  const std::string_view done = clean_config ? kFullDone : kKeptConfigDone;
  emit_upgrade_progress(100);
  emit_upgrade_log(done);
  return std::string(done);
}

}  // namespace

void register_uninstall_commands() {
  dispatch::register_handler("uninstall_openclaw", [](const dispatch::Args& args) -> ordered_json {
    const bool clean_config = args.boolean("cleanConfig");
    start_install_job([clean_config] { return uninstall_openclaw_job(clean_config); });
    return "任务已启动";
  });
}

}  // namespace commands
