#include "commands/gateway/service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <thread>

#include "commands/config/store.hpp"
#include "commands/gateway/guardian.hpp"
#include "commands/panel/panel.hpp"

namespace commands {
namespace fs = std::filesystem;

std::atomic<bool> GUARDIAN_STARTED{false};

namespace {

std::mutex g_guardian_log_mutex;

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The guardian's checks (guardian.cpp): one at once, then one every 15 s.
[[noreturn]] void backend_guardian_loop(dispatch::AppHandle app) { run_backend_guardian_loop(app); }

}  // namespace

void guardian_log(std::string_view message) {
  const fs::path dir = openclaw_dir() / "logs";
  const std::string line = fmt::format("[{}] {}\n", local_timestamp(), message);
  std::lock_guard lock(g_guardian_log_mutex);
  std::error_code ec;
  fs::create_directories(dir, ec);
  int fd = ::open((dir / "guardian.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

void start_backend_guardian(dispatch::AppHandle app) { start_backend_guardian_with(app, backend_guardian_loop); }

void start_backend_guardian_with(dispatch::AppHandle app, GuardianLoop loop) {
  if (GUARDIAN_STARTED.exchange(true)) return;
  // The panel's start: what a write interrupted by a kill left beside openclaw.json goes.
  remove_stale_config_temp_files();
  guardian_log("后端守护循环已启动");
  // The loop sleeps between its checks for the life of the process: a thread of its own, so it
  // never holds one of the worker pool's threads.
  std::thread([app, loop] { loop(app); }).detach();
}

void reset_guardian_for_tests() { GUARDIAN_STARTED = false; }

}  // namespace commands
