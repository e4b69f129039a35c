// Registers the gateway's commands: the service and its guardian, the device identity and
// pairing, the connection diagnosis and OpenClaw's doctor.
#include "commands/gateway/diagnose.hpp"
#include "commands/gateway/doctor.hpp"
#include "commands/gateway/guardian.hpp"
#include "commands/gateway/pairing.hpp"
#include "commands/gateway/service_commands.hpp"

namespace commands {

void register_device_commands();

void register_gateway_commands() {
  register_service_commands();
  register_guardian_commands();
  register_gateway_install_commands();
  register_device_commands();
  register_pairing_commands();
  register_diagnose_commands();
  register_doctor_commands();
}

}  // namespace commands
