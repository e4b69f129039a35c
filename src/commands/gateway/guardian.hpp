// The backend guardian: a loop that looks at the OpenClaw gateway every 15 s and starts it again
// when it stops on its own, with a restart limit, a minimum spacing of restarts, a reset after a
// stable run and no restart for a configuration error. Its one state record (GUARDIAN_STATE)
// also carries what the rest of the backend tells it: a pause around installs and manual
// restarts, the user's stop (manual hold) and start. It reports to guardian.log and through the
// event `guardian-event`.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/command.hpp"

namespace commands {

using GuardianClock = std::chrono::steady_clock;

struct GuardianTimings {
  std::chrono::milliseconds check_interval{15'000};
  std::chrono::milliseconds restart_spacing{60'000};  // between counted restarts
  std::chrono::milliseconds stable_run{120'000};      // running this long forgets the restarts
  // A gateway restarts itself when openclaw.json changes, handing over to a new process; within
  // this time of the file's last change a gateway found down is taken to be restarting.
  std::chrono::milliseconds config_grace{30'000};
};
inline constexpr std::uint32_t kGuardianRestartLimit = 3;

GuardianTimings guardian_timings();
void set_guardian_timings_for_tests(const GuardianTimings& t);

// GUARDIAN_STATE, as a copy.
struct GuardianRuntimeState {
  std::optional<std::string> paused;
  std::optional<GuardianClock::time_point> running_since;
  std::optional<GuardianClock::time_point> last_restart_at;
  std::uint32_t auto_restart_count = 0;
  bool manual_hold = false;
  bool give_up = false;
  std::optional<bool> last_running;  // nothing before the first check
  bool handover_seen = false;         // a self-restart of the gateway is being waited out
};
GuardianRuntimeState guardian_state();
// Back to the state of a fresh process.
void reset_guardian_state_for_tests();

// The operations the rest of the backend calls; each logs its line. Pauses nest: a resume lifts
// one pause of its own reason only, and the guardian stays paused while any other is held.
void guardian_pause(std::string_view reason);
void guardian_resume(std::string_view reason);
void guardian_mark_manual_stop();
void guardian_mark_manual_start();
// `reset_guardian`: hold, give-up, count and last restart cleared; pause and stable-run timer kept.
void reset_guardian();

// Pauses the guardian with `reason` for one scope; the pause is lifted however the scope ends.
class GuardianPause {
 public:
  explicit GuardianPause(std::string reason) : reason_(std::move(reason)) { guardian_pause(reason_); }
  ~GuardianPause() { guardian_resume(reason_); }
  GuardianPause(const GuardianPause&) = delete;
  GuardianPause& operator=(const GuardianPause&) = delete;

 private:
  std::string reason_;
};

// `guardian_status`: backendManaged, paused, manualHold, giveUp, autoRestartCount, in this order.
nlohmann::ordered_json guardian_status_json();

// Whether openclaw.json exists in the OpenClaw directory.
bool gateway_config_exists();
// The last of the final ten lines of logs/gateway.err.log (within its last 2000 bytes) that names
// a configuration error, trimmed; nothing when none does or the file cannot be read.
std::optional<std::string> check_gateway_err_log_for_config_error();

// Whether a gateway found down is restarting itself rather than gone: openclaw.json changed
// within the configuration grace, or a live process holds the gateway's own lock.
bool gateway_restarting_itself();

// One check of the guardian at the instant `now`.
void guardian_tick(const dispatch::AppHandle& app, GuardianClock::time_point now);
// The guardian's loop: a check at once, then one per check interval, for the life of the process.
[[noreturn]] void run_backend_guardian_loop(dispatch::AppHandle app);
// While held (counted), the loop skips its checks; holding waits for a running check to end. For
// tests that drive guardian_tick themselves in a process where the loop may already run.
void hold_guardian_loop_for_tests(bool hold);

void register_guardian_commands();

}  // namespace commands
