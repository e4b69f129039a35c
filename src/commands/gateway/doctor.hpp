// Maintenance commands that wrap one outside call each: OpenClaw's own health check
// (`openclaw doctor`, with and without `--fix`), a test of the configured proxy, and the summary
// that `openclaw status --json` prints.
#pragma once
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace commands {

struct DoctorTimings {
  // How long a doctor command waits for its answer; the child itself runs on after that.
  std::chrono::milliseconds doctor{30'000};
  // After this `openclaw status --json` is killed with its process group.
  std::chrono::milliseconds status{20'000};
};
void set_doctor_timings_for_tests(const DoctorTimings& t);

// The commands' bodies; each throws dispatch::CommandError with the user-facing text.
// {success, output, errors, exitCode}; a non-zero exit is a result, not a failure.
nlohmann::ordered_json doctor_check();
nlohmann::ordered_json doctor_fix();
// {ok, status, elapsed_ms, proxy, target}, the proxy shown without its credentials.
nlohmann::ordered_json test_proxy(const std::optional<std::string>& url);
// The JSON value the program printed.
nlohmann::json get_status_summary();

void register_doctor_commands();

}  // namespace commands
