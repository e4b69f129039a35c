// The gateway service's contact with the operating system: the user's service manager (launchd
// through `launchctl` in the GUI domain, the systemd user manager through `systemctl --user`, or
// none at all), `id -u`, `lsof` for the process that holds a port, the loopback TCP probe and the
// direct start of `openclaw gateway`. Nothing above this layer runs an outside program for the
// gateway service.
//
// The service manager is chosen at run time from the panel's own search path: launchd where a
// `launchctl` program is found; else the systemd user manager where `systemctl --user` answers;
// else none, which knows no installed service, so that every start goes the direct way.
//
// Failures are thrown as dispatch::CommandError carrying the one user-facing text.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The launchd label of the OpenClaw gateway; every service manager knows the gateway by it.
inline constexpr std::string_view kGatewayLabel = "ai.openclaw.gateway";

struct RuntimeStatus {
  bool running = false;
  std::optional<std::uint32_t> pid;
};

// What one call of the service manager came to, in the terms the service commands decide by.
struct ManagerOutcome {
  enum class Kind {
    Done,           // the manager did it, or failed without a word
    AlreadyLoaded,  // bootstrap: the job was loaded before
    NotLoaded,      // bootout: the manager does not know the job
    Refused,        // the manager failed; `text` is its whole error output, as it came
    CannotRun,      // the manager's program could not be started; `text` is the system's error
  };
  Kind kind = Kind::Done;
  std::string text;
};

class ServicePlatform {
 public:
  virtual ~ServicePlatform() = default;

  // "launchd", "systemd" or "none".
  virtual std::string_view name() const = 0;

  // Labels of the service definitions installed for this user, as found (unfiltered, unsorted).
  virtual std::vector<std::string> installed_labels() const = 0;
  // The definition file of `label` (launch agent, user unit), whether it exists or not; nothing
  // where the platform keeps no definitions.
  virtual std::optional<std::filesystem::path> definition_file(std::string_view label) const = 0;
  // The manager's own verdict on `label`; no port probe.
  virtual RuntimeStatus manager_status(std::uint32_t uid, std::string_view label) const = 0;
  // Loads the definition into the user's domain.
  virtual ManagerOutcome bootstrap(std::uint32_t uid, std::string_view label,
                                   const std::filesystem::path& definition) const = 0;
  // Starts the job; a running instance is left alone, unless `restart` asks to kill it first.
  // With `restart`, any failing exit is Refused (with the error output, blank or not).
  virtual ManagerOutcome kickstart(std::uint32_t uid, std::string_view label, bool restart) const = 0;
  // Stops and unloads the job.
  virtual ManagerOutcome bootout(std::uint32_t uid, std::string_view label) const = 0;
  // Before a definition is deleted: unloads the job so that it does not come back at the next
  // login. The outcome is not looked at.
  virtual void retire(std::uint32_t uid, std::string_view label) const = 0;
  // After a definition file was deleted.
  virtual void definitions_changed() const {}

  // The same on every platform:
  // `lsof -i :<port> -sTCP:LISTEN -nP`: "<command> (PID: <pid>)" of the first listener.
  virtual std::optional<std::string> port_occupant(std::uint16_t port) const;
  // The process id of that first listener.
  virtual std::optional<std::uint32_t> port_listener_pid(std::uint16_t port) const;
  // A TCP connection to 127.0.0.1:<port>, closed at once; without a timeout the connect blocks.
  virtual bool tcp_probe(std::uint16_t port, std::optional<std::chrono::milliseconds> timeout) const;
  // Starts `openclaw gateway` detached from the panel (own session, no inherited descriptors,
  // reaped when it ends), output appended to ~/.openclaw/logs/gateway.log and gateway.err.log.
  virtual void start_gateway_direct() const;
  // The argument vector of process `pid` (/proc/<pid>/cmdline); nothing when it cannot be read.
  virtual std::optional<std::vector<std::string>> process_command_line(std::uint32_t pid) const;
  // GET http://127.0.0.1:<port>/health (no proxy, 2 s) answers 2xx with a JSON object whose "ok"
  // is true, as the gateway's health endpoint does.
  virtual bool gateway_health(std::uint16_t port) const;
};

// What listens on the gateway port, and whether it is an OpenClaw gateway: a process whose command
// line runs the openclaw program and that answers the gateway's health endpoint. Only such a
// listener may be adopted or signalled.
struct PortListener {
  std::optional<std::uint32_t> pid;      // from `lsof`
  std::optional<std::string> occupant;   // "<command> (PID: <pid>)"
  bool gateway = false;
};
PortListener inspect_port_listener(std::uint16_t port);

// Whether an argument vector runs the openclaw program: the resolved CLI `cli` (compared by
// canonical path), a program named `openclaw`, node running openclaw's entry (openclaw.mjs,
// dist/entry.js, dist/index.js of an `openclaw` package), or the process title the gateway gives
// itself ("openclaw-gateway").
bool command_line_runs_openclaw(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& cli);

// Whether the gateway this process last started directly is still alive (starting or running).
bool direct_gateway_alive();

// A gateway started directly carries this variable, its value the OpenClaw directory it serves
// (as `openclaw_dir()` names it), and so does the fresh process it hands over to when it restarts
// itself, which inherits its environment.
inline constexpr const char* kDirectGatewayMark = "TAVLIN_DIRECT_GATEWAY_DIR";
// Whether a process of this user that runs the openclaw program carries the mark for `dir`.
bool marked_gateway_process_alive(const std::filesystem::path& dir);

// Whether a live process holds the gateway's own lock for `config` (the lock the gateway takes
// while it starts and runs: <tmp>/openclaw-<uid>/gateway.<first 8 hex of sha256(config)>.lock,
// whose JSON names the holder's pid and, on Linux, its start time).
bool gateway_lock_held(const std::filesystem::path& config);
std::filesystem::path gateway_lock_path(const std::filesystem::path& config);

// The platform for this process's search path (chosen once per PATH value), or the one a test put
// in place.
std::shared_ptr<const ServicePlatform> service_platform();
// Puts `p` in place of the chosen platform; nullptr goes back to choosing (and forgets the choice).
void set_service_platform_for_tests(std::shared_ptr<const ServicePlatform> p);

std::shared_ptr<const ServicePlatform> make_launchd_platform();
std::shared_ptr<const ServicePlatform> make_systemd_platform();
std::shared_ptr<const ServicePlatform> make_no_service_platform();

// ---- operations of the gateway service --------------------------------------------------------

// `id -u`. Throws "获取 UID 失败: …" or "解析 UID 失败: …".
std::uint32_t current_uid();
// Standard output of `id -u` as the user id. Throws "解析 UID 失败: …".
std::uint32_t parse_uid(std::string_view output);

// Service labels of interest ("ai.openclaw." ones), the gateway's always among them, sorted.
std::vector<std::string> scan_service_labels();
// The manager's verdict on `label`; when it is not "running" and the label names a gateway, the
// gateway port answering within 200 ms counts as running with no pid. Without a uid the manager
// is not asked.
RuntimeStatus check_service_status(std::optional<std::uint32_t> uid, std::string_view label);
// check_service_status with the current uid, run on the pool for blocking probes.
RuntimeStatus current_gateway_runtime(std::string_view label);
// Loads and starts the job, or starts the gateway directly when there is no definition file or
// the manager refuses. Throws the platform texts.
void start_service_impl(std::string_view label);
// Stops and unloads the job; a job the manager does not know counts as stopped. Throws the
// platform texts.
void stop_service_impl(std::string_view label);
// Kills and starts the job again (kickstart -k). Returns nothing on success, else the cause:
// the system's error when the manager cannot be run, else its whole error output.
std::optional<std::string> restart_service_job(std::uint32_t uid, std::string_view label);
// Starts `openclaw gateway` directly. Throws "创建日志文件失败: …", "创建错误日志文件失败: …",
// "OpenClaw CLI 未找到，请确认已安装并重启 Tavlin。", "启动 Gateway 失败: …".
void start_gateway_direct();
// What listens on `port`, as "<command> (PID: <pid>)"; nothing when it cannot be learned.
std::optional<std::string> check_port_occupant(std::uint16_t port);

// ---- parsers, for tests ---------------------------------------------------------------------------

// `launchctl print` output: running only when the last top-level "state = " line says "running";
// the pid of the last top-level "pid = " line that parses.
RuntimeStatus parse_launchctl_print(std::string_view output);
// `systemctl --user show -p ActiveState -p MainPID` output: running while active or reloading;
// a MainPID of 0 is no pid.
RuntimeStatus parse_systemctl_show(std::string_view output);
// `lsof` listing: "<first field> (PID: <second field>)" of the first data line with two fields.
std::optional<std::string> parse_lsof_listing(std::string_view output);
// The process id of that line; nothing when it is not a number.
std::optional<std::uint32_t> parse_lsof_pid(std::string_view output);
// Decimal unsigned 32-bit number, leading "+" allowed; nothing otherwise. `why` gets the reason.
std::optional<std::uint32_t> parse_u32(std::string_view text, std::string* why = nullptr);

// The systemd user unit of a launchd label: "ai.openclaw.<x>" is "openclaw-<x>.service" (the unit
// `openclaw gateway install` writes on Linux for the gateway); any other label is "<label>.service".
std::string unit_for_label(std::string_view label);
// The label of a unit file name, when it is one of OpenClaw's ("openclaw-<x>.service").
std::optional<std::string> label_for_unit(std::string_view unit);
// The systemd user unit directory: $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
std::filesystem::path systemd_user_unit_dir();

}  // namespace platform
