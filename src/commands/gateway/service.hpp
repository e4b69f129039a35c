// Gateway supervision: the backend guardian and the service commands.
#pragma once
#include <atomic>
#include <string_view>

#include "dispatch/command.hpp"

namespace commands {

// Set by the first start_backend_guardian of the process.
extern std::atomic<bool> GUARDIAN_STARTED;

// Starts the backend guardian, at most once per process: the first call sets GUARDIAN_STARTED,
// removes the stale temporary files of interrupted openclaw.json writes
// (remove_stale_config_temp_files), writes "后端守护循环已启动" to the guardian log and starts the guardian's loop in the
// background; later calls do nothing. Returns at once; cannot fail.
void start_backend_guardian(dispatch::AppHandle app);

// The same with the loop to run in the background (tests give a loop that only records).
using GuardianLoop = void (*)(dispatch::AppHandle);
void start_backend_guardian_with(dispatch::AppHandle app, GuardianLoop loop);

// Appends "[%Y-%m-%d %H:%M:%S] <message>" (local time) to logs/guardian.log in the OpenClaw
// directory. Failures are ignored: the log is only a record.
void guardian_log(std::string_view message);

// Lets a test start the guardian again as a fresh process would.
void reset_guardian_for_tests();

}  // namespace commands
