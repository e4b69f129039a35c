/*
 * Decides at intervals whether a gateway that has stopped should be started again. The loop calls
 * guardian_tick, which compares the service's present status with the one remembered from the
 * previous check, so it is the change from running to down that counts as a crash. Pauses, manual
 * stops and starts, and resets arrive from other callers and only change the shared state record
 * under its mutex; the next check obeys them. A crash that passes those conditions, the hand-over
 * test, the spacing and the limit is counted, then the error log is read, and only without a
 * configuration error there is the service started.
 */
#include "commands/gateway/guardian.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "commands/gateway/service.hpp"
#include "commands/gateway/service_commands.hpp"
#include "commands/panel/panel.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/service_platform.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kErrLogTail = 2000;
constexpr size_t kErrLogLines = 10;
// Searched for in lines that lower() has already converted, so an entry must be written in lower
// case to match.
constexpr std::array<std::string_view, 9> kConfigErrorPatterns = {
    "eaddrinuse",           "eacces",     "syntaxerror",
    "cannot find module",   "invalid configuration", "invalid token",
    "port already in use",  "address already in use", "permission denied",
};

std::mutex g_timings_mutex;
GuardianTimings g_timings;

// A count rather than a flag, so holds can overlap; the loop runs its checks only while it is
// zero.
std::atomic<int> g_loop_holds{0};
std::mutex g_loop_check_mutex;  // held by the loop for the whole of one check

// GUARDIAN_STATE: one mutex, held for short updates and their log lines only.
std::mutex g_state_mutex;
GuardianRuntimeState g_state;
// Pauses nest (an upgrade re-installs the gateway service, which pauses on its own): every reason
// held now, oldest first. `g_state.paused` names the newest; the guardian runs again only when
// the last one is lifted.
std::vector<std::string> g_pause_reasons;

// GLib gets the length because a view need not end in a NUL, and the buffer it returns must go
// back through g_free. The input has to be valid UTF-8, which the log check establishes before
// calling this.
std::string lower(std::string_view text) {
  gchar* l = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out = l ? l : "";
  g_free(l);
  return out;
}

void emit_guardian_event(const dispatch::AppHandle& app, std::string_view kind, std::uint32_t count,
                         const std::string& message) {
  try {
    app.emit("guardian-event", ordered_json{{"kind", kind}, {"autoRestartCount", count}, {"message", message}});
  } catch (...) {
    // An event that cannot be delivered is dropped.
  }
}

}  // namespace

GuardianTimings guardian_timings() {
  std::lock_guard lock(g_timings_mutex);
  return g_timings;
}

void set_guardian_timings_for_tests(const GuardianTimings& t) {
  std::lock_guard lock(g_timings_mutex);
  g_timings = t;
}

GuardianRuntimeState guardian_state() {
  std::lock_guard lock(g_state_mutex);
  return g_state;
}

void reset_guardian_state_for_tests() {
  std::lock_guard lock(g_state_mutex);
  g_state = GuardianRuntimeState{};
  g_pause_reasons.clear();
}

// ---- operations for the rest of the backend ----------------------------------------------------

void guardian_pause(std::string_view reason) {
  std::lock_guard lock(g_state_mutex);
  g_pause_reasons.emplace_back(reason);
  g_state.paused = std::string(reason);
  // A pause drops an earlier give-up but keeps the restart count, so a count already at the limit
  // leads to a new give-up at the next crash.
  g_state.give_up = false;
  guardian_log(fmt::format("后端守护已暂停: {}", reason));
}

void guardian_resume(std::string_view reason) {
  std::lock_guard lock(g_state_mutex);
  // Only this reason's own pause is lifted; a resume without a matching pause changes nothing.
  auto held = std::find(g_pause_reasons.rbegin(), g_pause_reasons.rend(), reason);
  if (held == g_pause_reasons.rend()) return;
  // A reverse iterator's base() points one element past it, hence the step before converting. With
  // the reasons A, B, A, resuming A erases the last A and leaves A, B, so B becomes the reason
  // shown.
  g_pause_reasons.erase(std::next(held).base());
  if (g_pause_reasons.empty()) {
    g_state.paused.reset();
  } else {
    g_state.paused = g_pause_reasons.back();
  }
  g_state.running_since.reset();
  guardian_log(fmt::format("后端守护已恢复: {}", reason));
}

void guardian_mark_manual_stop() {
  std::lock_guard lock(g_state_mutex);
  // While this is set, guardian_tick records the stop but starts nothing. It is lifted by a manual
  // start, by a reset, or by a check outside a pause that sees the gateway go from down to
  // running.
  g_state.manual_hold = true;
  g_state.give_up = false;
  g_state.auto_restart_count = 0;
  g_state.last_restart_at.reset();
  g_state.running_since.reset();
  guardian_log("用户主动停止 Gateway，后端守护进入手动停机保持状态");
}

void guardian_mark_manual_start() {
  std::lock_guard lock(g_state_mutex);
  g_state.manual_hold = false;
  g_state.give_up = false;
  g_state.auto_restart_count = 0;
  g_state.last_restart_at.reset();
  g_state.running_since.reset();
  guardian_log("用户主动启动/恢复 Gateway，后端守护已重置自动重启状态");
}

void reset_guardian() {
  std::lock_guard lock(g_state_mutex);
  g_state.manual_hold = false;
  g_state.give_up = false;
  g_state.auto_restart_count = 0;
  // With no last restart on record the spacing test passes, so the next crash need not wait out
  // restart_spacing.
  g_state.last_restart_at.reset();
  guardian_log("用户手动重置了后端守护状态");
}

ordered_json guardian_status_json() {
  std::lock_guard lock(g_state_mutex);
  ordered_json j;
  j["backendManaged"] = true;
  j["paused"] = g_state.paused.has_value();
  j["manualHold"] = g_state.manual_hold;
  j["giveUp"] = g_state.give_up;
  j["autoRestartCount"] = g_state.auto_restart_count;
  return j;
}

// ---- the checks ---------------------------------------------------------------------------------

bool gateway_config_exists() {
  std::error_code ec;
  return fs::exists(openclaw_dir() / "openclaw.json", ec);
}

std::optional<std::string> check_gateway_err_log_for_config_error() {
  const fs::path path = openclaw_dir() / "logs" / "gateway.err.log";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of 5000 bytes is read from offset 3000; one of 2000 bytes or less is read from its
  // beginning.
  const off_t start = size > kErrLogTail ? static_cast<off_t>(size - kErrLogTail) : 0;
  std::string data;
  if (::lseek(fd, start, SEEK_SET) < 0) {
    ::close(fd);
    return std::nullopt;
  }
  char buf[4096];
  // Reads up to the end of the file, not just the size found above, so lines appended in the
  // meantime are included.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // A cut inside a multi-byte character makes the piece unreadable as text.
  if (!core::utf8_valid(data)) return std::nullopt;

  const std::vector<std::string_view> lines = core::split_lines(data);
  const size_t first = lines.size() > kErrLogLines ? lines.size() - kErrLogLines : 0;
  // Goes from the newest line backwards, so the latest error is the one reported. With 14 lines,
  // first is 4 and the indexes run from 13 down to 4; with no lines the body never runs.
  for (size_t i = lines.size(); i-- > first;) {
    const std::string l = lower(lines[i]);
    for (std::string_view pattern : kConfigErrorPatterns) {
      if (l.find(pattern) != std::string::npos) return std::string(core::trim_ascii(lines[i]));
    }
  }
  return std::nullopt;
}

bool gateway_restarting_itself() {
  const fs::path config = openclaw_dir() / "openclaw.json";
  std::error_code ec;
  const auto changed = fs::last_write_time(config, ec);
  if (!ec) {
    const auto age = fs::file_time_type::clock::now() - changed;
    // With the default grace, a file changed 10 s ago answers true without looking at the lock. A
    // file whose time cannot be read leaves the answer to the lock alone.
    if (age < guardian_timings().config_grace) return true;
  }
  return platform::gateway_lock_held(config);
}

// Works in two parts: the state is examined and updated under the lock, then the log is read and
// the service started without it. Only a crash to be handled reaches the second part; the other
// outcomes return from inside the locked block.
void guardian_tick(const dispatch::AppHandle& app, GuardianClock::time_point now) {
  const auto rows = list_services_status();
  const models::ServiceStatus* row = nullptr;
  for (const auto& r : rows) {
    if (r.label == platform::kGatewayLabel) row = &r;
  }
  if (!row) return;
  const bool running = row->running;
  const bool ready = row->cli_installed && gateway_config_exists();
  const GuardianTimings timings = guardian_timings();
  // Looked at before the state lock: it reads files.
  const bool restarting = !running && ready && gateway_restarting_itself();

  std::uint32_t count = 0;
  {
    std::unique_lock lock(g_state_mutex);
    GuardianRuntimeState& s = g_state;
    // The first check has nothing to compare with, and without the CLI or the configuration a
    // start makes no sense. Both cases just record what was seen, so a gateway that is down when
    // the process begins is not taken for a crash.
    if (!s.last_running || !ready) {
      s.last_running = running;
      s.running_since = running ? std::optional(now) : std::nullopt;
      return;
    }
    if (s.paused) {
      // The status is still followed during a pause. A gateway stopped within it is remembered as
      // down, so the first check after the resume finds no change and starts nothing.
      s.last_running = running;
      if (!running) {
        s.running_since.reset();
      } else if (!s.running_since) {
        s.running_since = now;
      }
      return;
    }
    if (running) {
      s.handover_seen = false;
      if (!*s.last_running) {
        if (s.manual_hold || s.give_up) {
          s.manual_hold = false;
          s.give_up = false;
          s.auto_restart_count = 0;
          s.last_restart_at.reset();
          guardian_log("检测到 Gateway 已重新运行，后端守护已退出手动停机/放弃状态");
        }
        s.running_since = now;
      }
      // With the default timings, a run that began at 10 s clears the count at the first check
      // from 130 s on.
      if (s.auto_restart_count != 0 && s.running_since && now - *s.running_since >= timings.stable_run) {
        s.auto_restart_count = 0;
        s.last_restart_at.reset();
        guardian_log("Gateway 已稳定运行，后端守护已清零自动重启计数");
      }
      s.last_running = true;
      return;
    }

    const bool was_running = *s.last_running;
    if (was_running && restarting && !s.manual_hold && !s.give_up) {
      // Handing over to its successor: not a crash, and nothing is started beside it. The run
      // goes on as far as the guardian is concerned; the next check sees the new process, or
      // still nothing once the hand-over is past.
      if (!s.handover_seen) {
        s.handover_seen = true;
        guardian_log("Gateway 正在自行重启，后端守护等待其恢复");
      }
      return;
    }
    s.handover_seen = false;
    // Recorded before the conditions below, so one stop is considered once: the next check finds
    // was_running false and returns.
    s.last_running = false;
    s.running_since.reset();
    // With the default spacing, a crash seen 45 s after the last counted restart is too early, and
    // one seen after 60 s is not.
    const bool spaced = !s.last_restart_at || now - *s.last_restart_at >= timings.restart_spacing;
    if (!was_running || s.manual_hold || s.give_up || !spaced) return;

    // The first three crashes raise the count to 1, 2 and 3 and are each followed by a restart
    // attempt; the fourth finds 3 here and gives up.
    if (s.auto_restart_count >= kGuardianRestartLimit) {
      s.give_up = true;
      const std::string message =
          fmt::format("Gateway 连续自动重启 {} 次后仍异常，后端守护已停止自动拉起", kGuardianRestartLimit);
      guardian_log(message);
      // Released before the event goes out, so its delivery does not keep other users of the state
      // waiting.
      lock.unlock();
      emit_guardian_event(app, "give_up", kGuardianRestartLimit, message);
      return;
    }
    // The local copy serves the messages below, where the lock is no longer held and the shared
    // count may have changed.
    count = ++s.auto_restart_count;
    s.last_restart_at = now;
  }

  if (auto line = check_gateway_err_log_for_config_error()) {
    {
      std::lock_guard lock(g_state_mutex);
      guardian_log("检测到 Gateway 配置错误，不计入自动重启次数: " + *line);
      // Takes back the restart counted above, since none is attempted. A reset may have zeroed the
      // count while the lock was free, and the test keeps the unsigned value from wrapping.
      if (g_state.auto_restart_count != 0) --g_state.auto_restart_count;
      g_state.give_up = true;
    }
    emit_guardian_event(app, "config_error", count, "Gateway 因配置错误退出: " + *line);
    return;
  }

  {
    std::lock_guard lock(g_state_mutex);
    guardian_log(fmt::format("检测到 Gateway 异常退出，后端守护开始自动重启 ({}/{})", count, kGuardianRestartLimit));
  }
  try {
    // Called without the state lock, so pauses and status requests are not blocked during the
    // start. A failed start is logged and stays counted as a restart.
    start_service_impl_internal(platform::kGatewayLabel);
  } catch (const dispatch::CommandError& e) {
    std::lock_guard lock(g_state_mutex);
    guardian_log(std::string("后端守护自动重启失败: ") + e.what());
  }
}

void run_backend_guardian_loop(dispatch::AppHandle app) {
  for (;;) {
    {
      std::lock_guard check(g_loop_check_mutex);
      try {
        if (g_loop_holds.load() == 0) guardian_tick(app, GuardianClock::now());
      } catch (...) {
        // One failed check must not end the guardian; the next one follows as usual.
      }
    }
    // Sleeps with the check mutex released, so a hold waits for a check at most and not for the
    // interval. The timings are read again each round.
    std::this_thread::sleep_for(guardian_timings().check_interval);
  }
}

void hold_guardian_loop_for_tests(bool hold) {
  if (!hold) {
    --g_loop_holds;
    return;
  }
  // Raised before the mutex is taken: a check that begins later sees the hold, and one already
  // running has to finish before the lock below is granted.
  ++g_loop_holds;
  std::lock_guard wait_for_check(g_loop_check_mutex);
}

void register_guardian_commands() {
  dispatch::register_handler("guardian_status", [](const dispatch::Args&) { return guardian_status_json(); });
  dispatch::register_handler("reset_guardian", [](const dispatch::Args&) -> ordered_json {
    reset_guardian();
    return nullptr;
  });
}

}  // namespace commands
