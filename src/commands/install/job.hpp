// The background jobs that install, upgrade or remove OpenClaw share two things: only one of
// them runs at a time, and all of them report through the same four events.
//
//   upgrade-log       JSON string: one line of the job's log (may be empty)
//   upgrade-progress  JSON integer 0..100: the bar's percentage
//   upgrade-done      JSON string: the result text; the job's last event when it succeeds
//   upgrade-error     JSON string: the error text; the job's last event when it fails
//
// A command starts its job with start_install_job, which refuses at once (CommandError
// kInstallJobBusy) while another job holds the slot, runs the body on the worker pool and sends
// exactly one final event from what the body returns or throws.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace commands {

inline constexpr std::string_view kInstallJobBusy = "已有安装/卸载任务正在进行";

// The one place an install, upgrade or uninstall job may run. Holding a slot means owning that
// place; it is given back when the slot is destroyed (or released earlier).
class InstallJobSlot {
 public:
  // The slot, or nothing while another job holds it.
  static std::optional<InstallJobSlot> try_acquire();

  InstallJobSlot(InstallJobSlot&& other) noexcept : held_(other.held_) { other.held_ = false; }
  InstallJobSlot& operator=(InstallJobSlot&&) = delete;
  InstallJobSlot(const InstallJobSlot&) = delete;
  ~InstallJobSlot() { release(); }
  void release();

 private:
  InstallJobSlot() : held_(true) {}
  bool held_;
};

// Whether a job holds the slot now.
bool install_job_running();

// The events, each sent to every open door; a failed delivery is ignored.
void emit_upgrade_log(std::string_view line);
void emit_upgrade_progress(int percent);
void emit_upgrade_done(std::string_view result);
void emit_upgrade_error(std::string_view error);

// Takes the slot (else throws dispatch::CommandError with kInstallJobBusy) and runs `body` as one
// task of the worker pool. The body's return value becomes `upgrade-done`; a
// dispatch::CommandError it throws becomes `upgrade-error` with its text, any other exception
// `upgrade-error` "任务异常结束: <what>". The slot is given back after the body has returned (so
// that everything the body holds, such as a guardian pause, is gone) and before the final event,
// so a page may start the next job as soon as it sees that event.
void start_install_job(std::function<std::string()> body);

}  // namespace commands
