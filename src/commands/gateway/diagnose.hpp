// Diagnosis of a gateway the page cannot reach: six fixed steps from the configuration file to a
// live `/health`, each with a verdict, a message and its duration, and the facts around them.
// It only reads files in the OpenClaw directory and talks to 127.0.0.1; it changes nothing.
// `openclaw.json` is read straight from disk here (not through the configuration store), so the
// diagnosis sees the file exactly as the gateway does.
#pragma once
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace commands {

struct DiagnoseStep {
  std::string name;
  bool ok = false;
  std::string message;
  std::uint64_t duration_ms = 0;
};

struct DiagnoseEnv {
  std::string openclaw_dir;
  bool config_exists = false;
  std::uint16_t port = 0;
  std::string auth_mode;  // token, password, none, config_missing, config_parse_error
  bool device_key_exists = false;
  std::optional<std::string> gateway_owner;  // the owner record's text as stored
  std::string err_log_excerpt;
};

// A step's result, its duration measured from `started`.
DiagnoseStep finish_step(std::string name, bool ok, std::string message, std::chrono::steady_clock::time_point started);

DiagnoseEnv collect_env();
DiagnoseStep check_config();
DiagnoseStep check_device_key();
DiagnoseStep check_allowed_origins();
DiagnoseStep check_tcp_port(std::uint16_t port);
DiagnoseStep check_http_health(std::uint16_t port);
DiagnoseStep check_error_log();

// Every step in order, then the verdict: `steps`, `env`, `overallOk`, `summary`, keys in that order.
nlohmann::ordered_json diagnose_gateway_connection();

void register_diagnose_commands();

}  // namespace commands
