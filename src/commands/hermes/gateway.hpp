// Control of the Hermes gateway: the start/stop/status/install/uninstall action, the child the
// panel started itself, the `hermes-gateway-status` event, and the guardian loop that restarts a
// local gateway whose health checks keep failing.
#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace hermes {

// Runs one gateway action ("start", "stop", "status", "install", "uninstall"); returns the reply
// text or throws dispatch::CommandError with the failure text.
std::string hermes_gateway_action(const std::string& action);

// GET <gateway url>/health with a 2 s limit and no proxy at all; healthy on a 2xx status.
bool gateway_quick_health_check();

// Kills the gateway child the panel started itself, when it still runs; true when one was killed.
bool kill_gateway_pid();
// The pid of that child, 0 when there is none (it is cleared as soon as the child ends).
unsigned gateway_child_pid();

// Sends `hermes-gateway-status` once a start has stored the application handle.
void emit_gateway_status(bool running);

// Starts the guardian loop unless one runs; lifts a pending stop request either way.
void start_guardian();
// Whether a guardian loop is running.
bool guardian_active();

// The waits of the gateway control and the guardian, all multiplied by one factor. The factor is
// read once from TAVLIN_TEST_HERMES_TIME_SCALE (a positive number; 1 when unset) and can be set
// by tests.
struct GatewayTiming {
  std::chrono::milliseconds check_interval{15000};
  std::chrono::milliseconds restart_base{5000};
  std::chrono::milliseconds port_poll{500};
  std::chrono::milliseconds kill_settle{500};
};
GatewayTiming gateway_timing();
void set_gateway_time_scale_for_tests(double scale);
// Tests replace the unscaled durations (nothing given: the production values).
void set_gateway_timing_for_tests(std::optional<GatewayTiming> timing);

// Command registration (register.cpp calls these).
void register_gateway_commands();
void register_configure_commands();

}  // namespace hermes
