/*
 * Admits one job at a time through an atomic flag shared by the whole process. An InstallJobSlot
 * owns the flag while held, and start_install_job moves it into a worker task that runs the body,
 * releases the slot and then emits the final event. Exceptions from emitting are swallowed, so
 * they cannot change a job's outcome.
 */
#include "commands/install/job.hpp"

#include <atomic>
#include <exception>

#include "core/events.hpp"
#include "core/runtime.hpp"
#include "dispatch/command.hpp"

namespace commands {
namespace {

std::atomic<bool> g_slot_taken{false};

void emit_quietly(const std::string& name, const ordered_json& payload) {
  try {
    core::emit(name, payload);
  } catch (...) {
    // A door that cannot take the event must not end the job.
  }
}

}  // namespace

std::optional<InstallJobSlot> InstallJobSlot::try_acquire() {
  bool expected = false;
  if (!g_slot_taken.compare_exchange_strong(expected, true)) return std::nullopt;
  return InstallJobSlot();
}

void InstallJobSlot::release() {
  // Makes a second release, such as the destructor's after an explicit one, do nothing. Without
  // this check it would clear the flag while the next job already holds it.
  if (!held_) return;
  held_ = false;
  g_slot_taken.store(false);
}

bool install_job_running() { return g_slot_taken.load(); }

void emit_upgrade_log(std::string_view line) { emit_quietly("upgrade-log", std::string(line)); }
void emit_upgrade_progress(int percent) { emit_quietly("upgrade-progress", percent); }
void emit_upgrade_done(std::string_view result) { emit_quietly("upgrade-done", std::string(result)); }
void emit_upgrade_error(std::string_view error) { emit_quietly("upgrade-error", std::string(error)); }

void start_install_job(std::function<std::string()> body) {
  auto slot = InstallJobSlot::try_acquire();
  if (!slot) throw dispatch::CommandError(std::string(kInstallJobBusy));
  // std::function needs a copyable callable: the slot travels in a shared box.
  auto held = std::make_shared<InstallJobSlot>(std::move(*slot));
  core::spawn_task([held, body = std::move(body)] {
    bool ok = false;
    std::string text;
    try {
      text = body();
      ok = true;
    } catch (const dispatch::CommandError& e) {
      text = e.what();
    } catch (const std::exception& e) {
      text = std::string("任务异常结束: ") + e.what();
    } catch (...) {
      text = "任务异常结束: unknown";
    }
    // Released by hand because the task's callable still owns the box here; waiting for its
    // destructor would free the slot only after the final event.
    held->release();
    if (ok) {
      emit_upgrade_done(text);
    } else {
      emit_upgrade_error(text);
    }
  });
}

}  // namespace commands
