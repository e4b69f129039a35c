// The gateway area: the service layer and its commands, the owner record, the guardian, the service
// install, the device identity, pairing, the connection diagnosis and OpenClaw's doctor.
//
// The gateway service commands: list, start, stop, restart and claim the OpenClaw gateway, probe
// its port. They join the platform layer (src/platform/service_platform.hpp), the owner record
// (owner.hpp) and the guardian's marks (guardian.hpp). The tray and the guardian use the
// same operations.
//
// The owner record describes the gateway (`ai.openclaw.gateway`) only: a row or a command for any
// other label never reads, writes or removes it, and such a service is never "foreign".
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/types.hpp"

namespace commands {

// How long a start or stop waits for the gateway (both times TAVLIN_TEST_SERVICE_TIME_SCALE in
// test runs), and how often it looks meanwhile.
struct ServiceTimings {
  std::chrono::milliseconds start_wait{15'000};
  std::chrono::milliseconds stop_wait{10'000};
  std::chrono::milliseconds poll{300};
  // After start_wait: how long a gateway process the panel started directly, and still alive,
  // may take to answer before the start counts as failed.
  std::chrono::milliseconds final_look{15'000};
};
ServiceTimings service_timings();
void set_service_timings_for_tests(const ServiceTimings& t);

// `get_services_status`: one row per service label, adopting a running gateway when the owner
// record allows it. Never fails.
std::vector<models::ServiceStatus> list_services_status();

// The commands' bodies; each throws dispatch::CommandError with the user-facing text.
void start_service(std::string_view label);
void stop_service(std::string_view label);
void restart_service(std::string_view label);
void claim_gateway();
bool probe_gateway_port();

// Launch, then wait until the service runs (and write the owner record), or fail with the
// start-timeout text.
void start_service_impl_internal(std::string_view label);
// Stop, then wait until the service no longer runs (and remove the owner record), or fail with
// "Gateway 停止超时，请手动检查进程".
void stop_service_impl_internal(std::string_view label);

// For a reload where no service manager runs the gateway: when the gateway now running was
// started directly and the owner record says it is this instance's, stops it and starts it again
// under the guardian's "manual restart" pause, returning once the port answers again, and
// records the new process. False, with nothing done, when there is a service definition, no
// matching owner record or no known listener on the gateway port. Throws the stop and start
// texts.
bool restart_owned_direct_gateway();

// Whether an OpenClaw gateway runs: the service manager says so, or the listener on the gateway
// port proves to be one.
bool gateway_runs();

// The start-timeout text for `port`, naming its occupant when one is known.
std::string start_timeout_text(std::uint16_t port, const std::optional<std::string>& occupant);

// The bodies of `reload_gateway` (also `restart_gateway`), `install_gateway` and
// `uninstall_gateway`: their success texts, or dispatch::CommandError. Other modules reload the
// gateway after an edit through reload_gateway.
std::string reload_gateway();
std::string install_gateway();
std::string uninstall_gateway();

// Registers the service commands and the gateway install commands (register.cpp calls them).
void register_service_commands();
void register_gateway_install_commands();

}  // namespace commands
