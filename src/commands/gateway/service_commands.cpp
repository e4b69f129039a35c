#include "commands/gateway/service_commands.hpp"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/gateway/guardian.hpp"
#include "commands/gateway/owner.hpp"
#include "commands/panel/panel.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/service_platform.hpp"
#include "utils.hpp"

namespace commands {
using dispatch::CommandError;
using platform::kGatewayLabel;

namespace {

// The waits for a starting or stopping gateway, stretched by TAVLIN_TEST_SERVICE_TIME_SCALE
// (read once) for test runs against the real gateway on a slow machine.
ServiceTimings initial_timings() {
  ServiceTimings t;
  if (const char* v = std::getenv("TAVLIN_TEST_SERVICE_TIME_SCALE")) {
    char* end = nullptr;
    const double scale = std::strtod(v, &end);
    if (end != v && *end == '\0' && scale > 0 && std::isfinite(scale)) {
      const auto stretch = [scale](std::chrono::milliseconds d) {
        return std::chrono::milliseconds(std::llround(static_cast<double>(d.count()) * scale));
      };
      t.start_wait = stretch(t.start_wait);
      t.stop_wait = stretch(t.stop_wait);
    }
  }
  return t;
}

std::mutex g_timings_mutex;
ServiceTimings g_timings = initial_timings();

bool is_gateway(std::string_view label) { return label == kGatewayLabel; }

std::string_view description_of(std::string_view label) {
  if (label == kGatewayLabel) return "OpenClaw Gateway";
  if (label == "ai.openclaw.node") return "OpenClaw Node Host";
  return "";
}

bool has_service_definition(const platform::ServicePlatform& platform, std::string_view label) {
  std::error_code ec;
  const auto def = platform.definition_file(label);
  return def && std::filesystem::exists(*def, ec);
}

// The process that listens on the gateway port, when it is an OpenClaw gateway (the only kind of
// listener that may be adopted or signalled).
std::optional<pid_t> gateway_listener(const platform::PortListener& l) {
  if (!l.gateway || !l.pid) return std::nullopt;
  return static_cast<pid_t>(*l.pid);
}

// A gateway seen only through its port (no service manager names its process) is one only when
// the listener proves to be: otherwise the port is occupied by another program.
bool port_only(const platform::RuntimeStatus& st) { return st.running && !st.pid; }

std::string occupied_text(std::uint16_t port, const platform::PortListener& l) {
  return fmt::format("端口 {} 被其他程序占用: {}。它不是 OpenClaw Gateway，未做任何操作", port,
                     l.occupant.value_or("未知进程"));
}

// This instance's gateway as a command about to act on it finds it. Between two lives it is
// starting, ending, or restarting itself (as it does after some changes of openclaw.json), in
// place or by handing over to a fresh process: it then holds the port without answering its
// health check, or holds none, for a moment on an idle machine and for seconds on a busy one.
// Taken for what it looks like then, it would be another program on the port, or a stopped
// gateway that is about to come back.
enum class OwnGateway { NotThere, BetweenLives, Answering };

OwnGateway own_gateway_state() {
  const auto record = read_gateway_owner();
  if (!record || !matches_current_gateway_owner_signature(*record)) return OwnGateway::NotThere;
  const auto p = platform::service_platform();
  std::optional<std::filesystem::path> cli;
  if (auto c = utils::resolve_openclaw_cli_path()) cli = *c;
  const auto runs_openclaw = [&](std::uint32_t pid) {
    const auto argv = p->process_command_line(pid);
    return argv && platform::command_line_runs_openclaw(*argv, cli);
  };
  const platform::PortListener l = platform::inspect_port_listener(gateway_listen_port());
  if (l.gateway) return OwnGateway::Answering;
  if (l.pid) return runs_openclaw(*l.pid) ? OwnGateway::BetweenLives : OwnGateway::NotThere;
  // No listener: the recorded process restarting in place or still ending, or the fresh one it
  // handed over to (which holds the gateway's lock once it is under way).
  const bool between = (record->pid && runs_openclaw(*record->pid)) ||
                       platform::gateway_lock_held(openclaw_dir() / "openclaw.json") ||
                       platform::marked_gateway_process_alive(openclaw_dir());
  return between ? OwnGateway::BetweenLives : OwnGateway::NotThere;
}

// Before a command acts on the gateway: until this instance's gateway between two lives answers
// again or is gone, within the time a start may take. Once it was seen between lives, two looks in
// a row must agree that it is through: a gateway that has only begun to restart may still answer
// a health check it had taken in before.
void wait_out_own_gateway_transition(std::chrono::steady_clock::time_point deadline) {
  if (own_gateway_state() != OwnGateway::BetweenLives) return;
  const ServiceTimings t = service_timings();
  int through = 0;
  while (through < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(t.poll);
    through = own_gateway_state() == OwnGateway::BetweenLives ? 0 : through + 1;
  }
}

std::chrono::steady_clock::time_point transition_deadline() {
  return std::chrono::steady_clock::now() + service_timings().start_wait;
}

void wait_out_own_gateway_transition() { wait_out_own_gateway_transition(transition_deadline()); }

// For a command about to act on the gateway that runs: the listener behind a port-only status,
// when that is an OpenClaw gateway; throws the occupied text otherwise. This instance's own
// gateway between two lives is looked at again until it is through.
std::optional<std::uint32_t> running_gateway_pid_or_err(const platform::RuntimeStatus& st) {
  if (!port_only(st)) return st.pid;
  const std::uint16_t port = gateway_listen_port();
  const auto deadline = transition_deadline();
  for (;;) {
    const platform::PortListener l = platform::inspect_port_listener(port);
    if (l.gateway) return l.pid;
    if (std::chrono::steady_clock::now() >= deadline || own_gateway_state() == OwnGateway::NotThere) {
      throw CommandError(occupied_text(port, l));
    }
    wait_out_own_gateway_transition(deadline);
  }
}

bool owner_record_is_ours() {
  const auto record = read_gateway_owner();
  return record && matches_current_gateway_owner_signature(*record);
}

// A gateway with no service definition behind it was started directly (by a panel or by hand)
// and no service manager will stop it: when it is this instance's, it gets SIGTERM, its whole
// process group when it leads one (as a directly started gateway does). The caller's wait then
// decides whether it went.
void stop_direct_gateway(std::string_view label) {
  const auto platform = platform::service_platform();
  if (has_service_definition(*platform, label)) return;
  const auto pid = gateway_listener(platform::inspect_port_listener(gateway_listen_port()));
  if (!pid || !owner_record_is_ours()) return;
  const pid_t p = *pid;
  if (::getpgid(p) == p && ::kill(-p, SIGTERM) == 0) return;
  ::kill(p, SIGTERM);
}

// One direct restart at a time: two at once would each launch a gateway, and the first to end
// would lift the guardian's pause while the other still has the gateway down.
std::mutex g_direct_restart_mutex;

}  // namespace

ServiceTimings service_timings() {
  std::lock_guard lock(g_timings_mutex);
  return g_timings;
}

void set_service_timings_for_tests(const ServiceTimings& t) {
  std::lock_guard lock(g_timings_mutex);
  g_timings = t;
}

std::vector<models::ServiceStatus> list_services_status() {
  const auto labels = platform::scan_service_labels();
  const auto record = read_gateway_owner();
  const bool matches = record && matches_current_gateway_owner_signature(*record);
  const bool claimable = !matches && should_auto_claim_gateway(record);
  // Without the program nothing can run or install the service: the pages then offer the install.
  const bool cli_installed = utils::resolve_openclaw_cli_path().has_value();

  std::vector<models::ServiceStatus> rows;
  for (const auto& label : labels) {
    platform::RuntimeStatus st = platform::current_gateway_runtime(label);
    std::optional<platform::PortListener> occupied;
    if (is_gateway(label) && port_only(st)) {
      // Only a listener that proves to be a gateway is adopted; any other program is reported
      // as occupying the port, with its process id, and never gets a record.
      platform::PortListener l = platform::inspect_port_listener(gateway_listen_port());
      if (l.gateway) {
        st.pid = l.pid;
      } else {
        occupied = std::move(l);
      }
    }
    models::ServiceStatus row;
    row.label = label;
    row.pid = st.pid;
    row.running = st.running;
    row.description = std::string(description_of(label));
    row.cli_installed = cli_installed;
    if (!st.running) {
      row.ownership = "stopped";
    } else if (occupied) {
      row.pid = occupied->pid;
      row.ownership = "foreign";
    } else if (!is_gateway(label)) {
      row.ownership = "owned";
    } else if (matches || claimable) {
      if (claimable || (st.pid && record->pid != st.pid)) {
        try {
          write_gateway_owner(st.pid);
        } catch (const CommandError&) {
          // The listing never fails; the next one tries again.
        }
      }
      row.ownership = "owned";
    } else {
      row.ownership = "foreign";
    }
    row.owned_by_current_instance = *row.ownership == "owned";
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string start_timeout_text(std::uint16_t port, const std::optional<std::string>& occupant) {
  const std::string path = (openclaw_dir() / "logs" / "gateway.err.log").string();
  if (occupant) return fmt::format("Gateway 启动超时，端口 {} 被占用: {}。请查看 {}", port, *occupant, path);
  return "Gateway 启动超时，请查看 " + path;
}

namespace {
// Whether `label` now runs; for the gateway, what runs is an OpenClaw gateway (its process id
// in `pid` when known).
bool service_up(std::string_view label, std::optional<std::uint32_t>& pid) {
  const auto st = platform::current_gateway_runtime(label);
  if (!st.running) return false;
  pid = st.pid;
  if (!is_gateway(label) || !port_only(st)) return true;
  const platform::PortListener l = platform::inspect_port_listener(gateway_listen_port());
  pid = l.pid;
  return l.gateway;
}
}  // namespace

bool gateway_runs() {
  std::optional<std::uint32_t> pid;
  return service_up(kGatewayLabel, pid);
}

void start_service_impl_internal(std::string_view label) {
  platform::start_service_impl(label);
  const ServiceTimings t = service_timings();
  const auto deadline = std::chrono::steady_clock::now() + t.start_wait;
  std::optional<std::uint32_t> pid;
  bool up = false;
  for (;;) {
    if ((up = service_up(label, pid))) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(t.poll);
  }
  // The wait ran out: one more look before calling it a failure. A gateway under load may
  // answer just after; while the process started directly is still alive, it is starting.
  if (!up) {
    const auto last = std::chrono::steady_clock::now() + t.final_look;
    for (;;) {
      if ((up = service_up(label, pid))) break;
      if (!platform::direct_gateway_alive() || std::chrono::steady_clock::now() >= last) break;
      std::this_thread::sleep_for(t.poll);
    }
  }
  if (!up) {
    const std::uint16_t port = gateway_listen_port();
    throw CommandError(start_timeout_text(port, platform::check_port_occupant(port)));
  }
  if (is_gateway(label)) write_gateway_owner(pid);
}

void stop_service_impl_internal(std::string_view label) {
  platform::stop_service_impl(label);
  if (is_gateway(label)) stop_direct_gateway(label);
  const ServiceTimings t = service_timings();
  const auto deadline = std::chrono::steady_clock::now() + t.stop_wait;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) throw CommandError("Gateway 停止超时，请手动检查进程");
    if (!is_gateway(label)) {
      if (!platform::current_gateway_runtime(label).running) return;
    } else if (platform::current_gateway_runtime(label).running) {
      // One that was restarting itself when told to stop ignored it, and is back.
      stop_direct_gateway(label);
    } else if (own_gateway_state() != OwnGateway::BetweenLives) {
      // Stopped only once its process has ended too, not while it is about to come back.
      clear_gateway_owner();
      return;
    }
    std::this_thread::sleep_for(t.poll);
  }
}

bool restart_owned_direct_gateway() {
  std::lock_guard lock(g_direct_restart_mutex);
  const auto platform = platform::service_platform();
  if (has_service_definition(*platform, kGatewayLabel) || !owner_record_is_ours()) return false;
  // A listener on the gateway port is the running gateway; this instance's own, in the middle of
  // a restart of its own, is waited for.
  const auto deadline = transition_deadline();
  for (;;) {
    wait_out_own_gateway_transition(deadline);
    if (gateway_listener(platform::inspect_port_listener(gateway_listen_port()))) break;
    if (std::chrono::steady_clock::now() >= deadline || own_gateway_state() == OwnGateway::NotThere) return false;
  }

  // The gateway is down for a moment on purpose: the guardian must not count it as a crash.
  GuardianPause pause("manual restart");
  // A fresh process rather than the gateway's own in-place restart signal: that one is refused
  // when the configuration disables restarts, postponed while agent runs drain or within 30 s of
  // the gateway's previous restart, and an in-place restart keeps the process, so nothing here
  // could tell that it happened. Stopping and starting is seen through: the port closes, the new
  // process answers.
  stop_service_impl_internal(kGatewayLabel);
  // It records the new listener's pid.
  start_service_impl_internal(kGatewayLabel);
  return true;
}

void start_service(std::string_view label) {
  if (is_gateway(label)) wait_out_own_gateway_transition();
  const auto st = platform::current_gateway_runtime(label);
  if (st.running) {
    if (is_gateway(label)) {
      const auto pid = running_gateway_pid_or_err(st);
      ensure_owned_gateway_or_err(pid);
      write_gateway_owner(pid);
    }
    guardian_mark_manual_start();
    return;
  }
  guardian_mark_manual_start();
  start_service_impl_internal(label);
}

void stop_service(std::string_view label) {
  if (is_gateway(label)) wait_out_own_gateway_transition();
  const auto st = platform::current_gateway_runtime(label);
  if (st.running && is_gateway(label)) ensure_owned_gateway_or_err(running_gateway_pid_or_err(st));
  // Also when nothing runs: the guardian must not bring back what the user wants stopped.
  guardian_mark_manual_stop();
  stop_service_impl_internal(label);
}

void restart_service(std::string_view label) {
  if (is_gateway(label)) wait_out_own_gateway_transition();
  const auto st = platform::current_gateway_runtime(label);
  if (st.running && is_gateway(label)) ensure_owned_gateway_or_err(running_gateway_pid_or_err(st));
  GuardianPause pause("manual restart");
  guardian_mark_manual_start();
  stop_service_impl_internal(label);
  start_service_impl_internal(label);
}

void claim_gateway() {
  wait_out_own_gateway_transition();
  const auto st = platform::current_gateway_runtime(kGatewayLabel);
  if (!st.running) throw CommandError("Gateway 未运行，无需认领");
  write_gateway_owner(running_gateway_pid_or_err(st));
}

bool probe_gateway_port() {
  return platform::service_platform()->tcp_probe(gateway_listen_port(), std::nullopt);
}

namespace {
// A label from the page becomes part of an argument and of a file name: it may be neither an
// option nor a path.
const std::string& checked_label(const dispatch::Args& a) {
  const std::string& label = a.text("label");
  if (label.empty() || label.front() == '-' || label.find('/') != std::string::npos ||
      label.find('\0') != std::string::npos || label == "." || label == "..") {
    throw CommandError("无效的服务标签: " + label);
  }
  return label;
}
}  // namespace

void register_service_commands() {
  using dispatch::Args;
  dispatch::register_handler("get_services_status", [](const Args&) {
    ordered_json rows = ordered_json::array();
    for (const auto& row : list_services_status()) rows.push_back(models::to_json(row));
    return rows;
  });
  dispatch::register_handler("start_service", [](const Args& a) -> ordered_json {
    start_service(checked_label(a));
    return nullptr;
  });
  dispatch::register_handler("stop_service", [](const Args& a) -> ordered_json {
    stop_service(checked_label(a));
    return nullptr;
  });
  dispatch::register_handler("restart_service", [](const Args& a) -> ordered_json {
    restart_service(checked_label(a));
    return nullptr;
  });
  dispatch::register_handler("claim_gateway", [](const Args&) -> ordered_json {
    claim_gateway();
    return nullptr;
  });
  dispatch::register_handler("probe_gateway_port", [](const Args&) -> ordered_json { return probe_gateway_port(); });
}


}  // namespace commands
