/*
 * Starts, stops, restarts and inspects the gateway through the service manager found on the
 * machine, with a detached process as the fallback when a start has no definition file or is
 * refused. service_platform picks launchd, systemd or no manager and remembers the choice for the
 * current PATH; the operations near the end call that object and branch on the outcome kind it
 * returns. Status checks combine the manager's answer with a probe of the port, and the ownership
 * checks read lsof or /proc. Separate mutexes guard the platform choice, the cached uid and the
 * flag of the last direct start; where the first two are held together, the choice is locked
 * first.
 */
#include "platform/service_platform.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <future>
#include <mutex>

#include <openssl/evp.h>

#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "dispatch/command.hpp"
#include "platform/service_tools.hpp"
#include "utils.hpp"

namespace platform {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

constexpr auto kToolTimeout = std::chrono::seconds(30);
constexpr auto kPortProbeTimeout = std::chrono::milliseconds(200);
constexpr auto kManagerProbeTimeout = std::chrono::seconds(5);
// Asked only of a listener whose command line runs OpenClaw: a gateway that is still loading, or
// whose event loop a busy machine holds up, answers late but is still the gateway.
constexpr auto kHealthTimeout = std::chrono::seconds(8);
constexpr std::size_t kHealthBodyLimit = 64 * 1024;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Reads errno, so it must be called before anything else can overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// ---- the choice of platform ---------------------------------------------------------------------

struct Choice {
  // Guards the three fields below.
  std::mutex mutex;
  // When set, it wins over the chosen platform and no probing takes place.
  std::shared_ptr<const ServicePlatform> override_platform;
  std::optional<std::string> chosen_for;  // the PATH the choice was made with
  std::shared_ptr<const ServicePlatform> chosen;
};
Choice& choice() {
  // Never deleted, so a thread still running while the process exits can use it after static
  // destructors have started.
  static Choice* c = new Choice;
  return *c;
}

bool systemd_user_manager_answers() {
  core::ProcessRequest proc;
  proc.program = "systemctl";
  // Finding systemctl on PATH does not prove that a user manager runs, as in a container. This
  // query has to reach the manager, so it succeeds only when one answers.
  proc.args = {"--user", "show-environment"};
  proc.timeout = kManagerProbeTimeout;
  try {
    return core::run_process(proc).success();
  } catch (const core::SpawnError&) {
    return false;
  }
}

std::shared_ptr<const ServicePlatform> choose_platform() {
  const auto env = core::current_environment();
  // The order matters: launchctl is accepted by presence alone, systemctl only if its user manager
  // answers, and everything else ends with the platform that refuses to start services.
  if (core::find_program("launchctl", env)) return make_launchd_platform();
  if (core::find_program("systemctl", env) && systemd_user_manager_answers()) return make_systemd_platform();
  return make_no_service_platform();
}

// The uid the status queries use, learned from `id -u` once.
std::mutex g_status_uid_mutex;
std::optional<std::uint32_t> g_status_uid;

std::optional<std::uint32_t> status_uid() {
  std::lock_guard lock(g_status_uid_mutex);
  if (!g_status_uid) {
    try {
      // The mutex stays held while `id` runs, so callers arriving together wait for one result
      // instead of each starting a process.
      g_status_uid = current_uid();
    } catch (const CommandError&) {
      return std::nullopt;  // asked again next time
    }
  }
  return g_status_uid;
}

// The gateway process this panel last started directly: alive until its reaper sees it end.
std::mutex g_direct_mutex;
// Null until the first direct start. Each later start puts a new flag here, so the end of an
// earlier process cannot mark the newer one as dead.
std::shared_ptr<std::atomic<bool>> g_direct_alive;

int open_log(const fs::path& path) {
  // O_APPEND keeps earlier log text; the mode 0666 is cut down by the umask when the file is
  // created.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

}  // namespace

// ---- tool runs ------------------------------------------------------------------------------------

namespace detail {

// Never throws for a tool that is missing or too slow: cannot_run then holds the reason. Callers
// must test it before exit_code, out or err, which are not filled in that case.
ToolRun run_tool(const std::string& program, const std::vector<std::string>& args) {
  core::ProcessRequest proc;
  proc.program = program;
  proc.args = args;
  proc.timeout = kToolTimeout;
  ToolRun run;
  try {
    core::ProcessResult r = core::run_process(proc);
    // Whatever the tool printed before the timeout is dropped, since a partial listing could be
    // mistaken for a full one.
    if (r.timed_out) {
      run.cannot_run = "执行超时";
      return run;
    }
    run.exit_code = r.exit_code;
    run.out = core::utf8_lossy(r.out);
    run.err = core::utf8_lossy(r.err);
  } catch (const core::SpawnError& e) {
    run.cannot_run = e.what();
  }
  return run;
}

bool blank(std::string_view text) { return core::trim_ascii(text).empty(); }

ManagerOutcome plain_outcome(const ToolRun& run) {
  if (run.cannot_run) return {ManagerOutcome::Kind::CannotRun, *run.cannot_run};
  // A failing exit with nothing on stderr still counts as Done: exit 1 with "\n" is Done, exit 1
  // with "denied" is Refused with that text. Platforms that need a stricter reading check the exit
  // code before calling this.
  if (run.exit_code == 0 || blank(run.err)) return {ManagerOutcome::Kind::Done, {}};
  return {ManagerOutcome::Kind::Refused, run.err};
}

}  // namespace detail

// ---- what every platform shares -----------------------------------------------------------------

namespace {
std::optional<std::string> lsof_listeners(std::uint16_t port) {
  // -nP keeps lsof from looking up host and service names, which can be slow.
  auto run = detail::run_tool("lsof", {"-i", fmt::format(":{}", port), "-sTCP:LISTEN", "-nP"});
  // lsof also exits non-zero when nothing matches, so an empty result means either a free port or
  // no usable lsof. inspect_port_listener therefore tries /proc next.
  if (run.cannot_run || run.exit_code != 0) return std::nullopt;
  return std::move(run.out);
}
}  // namespace

std::optional<std::string> ServicePlatform::port_occupant(std::uint16_t port) const {
  auto listing = lsof_listeners(port);
  return listing ? parse_lsof_listing(*listing) : std::nullopt;
}

std::optional<std::uint32_t> ServicePlatform::port_listener_pid(std::uint16_t port) const {
  auto listing = lsof_listeners(port);
  return listing ? parse_lsof_pid(*listing) : std::nullopt;
}

// Tells whether something accepts IPv4 connections on 127.0.0.1. Without a timeout the connect
// blocks for as long as the system lets it; with one the socket is non-blocking and the wait
// happens in poll.
bool ServicePlatform::tcp_probe(std::uint16_t port, std::optional<std::chrono::milliseconds> timeout) const {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (timeout ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = false;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR && !timeout);
  if (rc == 0) {
    // A loopback connect can succeed at once even on a non-blocking socket.
    connected = true;
  } else if (timeout && (errno == EINPROGRESS || errno == EINTR)) {
    // A fixed deadline rather than a fresh timeout per poll: with 200 ms allowed and a signal
    // after 150, the next poll waits about 50.
    const auto deadline = std::chrono::steady_clock::now() + *timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // poll takes a negative timeout as "wait forever", so a passed deadline must become 0, which
      // still checks once.
      if (left.count() < 0) left = std::chrono::milliseconds(0);
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR && left.count() > 0) continue;
      if (n > 0) {
        // The socket turns ready after a refused connection as well; only SO_ERROR being 0 means
        // that it connected.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 && so_error == 0;
      }
      break;
    }
  }
  ::close(fd);
  return connected;
}

// Launches `openclaw gateway` detached and returns as soon as it is spawned, without waiting for
// the port to open. Every failure it detects is thrown as a CommandError with text for the user.
void ServicePlatform::start_gateway_direct() const {
  const std::string path = commands::enhanced_path();
  const fs::path logs = core::home_dir().value_or(fs::path()) / ".openclaw" / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);  // an open below reports what went wrong

  const fs::path out_log = logs / "gateway.log";
  const fs::path err_log = logs / "gateway.err.log";
  // Both logs are opened and closed here only to report an unwritable file by name; the spawn is
  // given their paths, not these descriptors.
  int out = open_log(out_log);
  if (out < 0) throw CommandError("创建日志文件失败: " + core::error_text(last_error()));
  ::close(out);
  int err = open_log(err_log);
  if (err < 0) throw CommandError("创建错误日志文件失败: " + core::error_text(last_error()));
  ::close(err);

  core::ProcessRequest proc;
  proc.program = "openclaw";
  proc.args = {"gateway"};
  proc.env["PATH"] = path;
  // Marks the child's environment with its data directory, so that marked_gateway_process_alive
  // can recognise it even after the panel restarted and g_direct_alive is gone.
  proc.env[kDirectGatewayMark] = commands::openclaw_dir().string();
  commands::apply_proxy_env(proc);
  constexpr std::string_view kNotFound = "OpenClaw CLI 未找到，请确认已安装并重启 Tavlin。";
  // Searches with the child's environment, so the lookup uses the same enhanced PATH that the
  // gateway will get.
  if (!core::find_program(proc.program, proc.env)) throw CommandError(std::string(kNotFound));
  try {
    // Its own session, no descriptor of ours, a reaper thread: it outlives the panel and never
    // stays behind as a zombie.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    core::DetachOptions options{out_log, err_log};
    // The flag is true before the spawn, so a child that ends at once leaves it false. The
    // callback owns its own reference, which stays valid when a later start replaces
    // g_direct_alive.
    options.on_exit = [alive] { alive->store(false); };
    core::spawn_detached(proc, options);
    std::lock_guard lock(g_direct_mutex);
    // Reached only after a successful spawn; a failed one leaves the previous process's flag in
    // place.
    g_direct_alive = std::move(alive);
  } catch (const core::SpawnError& e) {
    // The program can disappear between the lookup and the spawn, which deserves the same message
    // as not finding it.
    if (e.code == ENOENT) throw CommandError(std::string(kNotFound));
    throw CommandError(std::string("启动 Gateway 失败: ") + e.what());
  }
}

std::optional<std::vector<std::string>> ServicePlatform::process_command_line(std::uint32_t pid) const {
  std::error_code ec;
  auto raw = core::read_file(fs::path("/proc") / std::to_string(pid) / "cmdline", ec);
  // Kernel threads and zombies have an empty cmdline, which gives no answer rather than an empty
  // list.
  if (!raw || raw->empty()) return std::nullopt;
  std::vector<std::string> argv;
  size_t start = 0;
  // Arguments are separated by NUL and the last one ends with it: "node\0a.mjs\0" gives two
  // entries, with no empty third.
  while (start < raw->size()) {
    size_t end = raw->find('\0', start);
    if (end == std::string::npos) end = raw->size();
    argv.emplace_back(raw->substr(start, end - start));
    start = end + 1;
  }
  // A process that renamed itself may leave its title padded with blanks.
  for (auto& a : argv) a = std::string(core::trim_ascii(a));
  return argv;
}

bool ServicePlatform::gateway_health(std::uint16_t port) const {
  core::HttpClientOptions options;
  options.timeout = kHealthTimeout;
  // A proxy from the environment must not receive a request meant for the loopback address.
  options.env_proxy_discovery = false;
  try {
    core::HttpClient client(options);
    core::HttpRequest req;
    req.url = fmt::format("http://127.0.0.1:{}/health", port);
    req.max_body_bytes = kHealthBodyLimit;
    const core::HttpResponse res = client.request(req);
    if (!res.ok()) return false;
    // The last argument turns off exceptions: a body that is not JSON becomes a discarded value,
    // which is no object and so gives false.
    const json body = json::parse(res.body, nullptr, false);
    // Only the boolean true passes; a missing key compares as null, and a number 1 or the string
    // "true" fails too.
    return body.is_object() && body.value("ok", json()) == json(true);
  } catch (const core::HttpError&) {
    return false;
  }
}

// Decides from the arguments alone whether a process is OpenClaw: by the program's base name, by a
// path that resolves to the installed CLI, or by the ending of a known entry script.
bool command_line_runs_openclaw(const std::vector<std::string>& argv, const std::optional<fs::path>& cli) {
  if (argv.empty()) return false;
  auto canonical = [](const std::string& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    // A path that cannot be resolved becomes empty. The emptiness test on cli_canonical below
    // keeps two unresolvable paths from counting as equal.
    return ec ? fs::path() : c;
  };
  const std::string program = fs::path(argv[0]).filename().string();
  if (program == "openclaw" || program == "openclaw-gateway") return true;
  const fs::path cli_canonical = cli ? canonical(cli->string()) : fs::path();
  // The program itself, or the script an interpreter (node) runs: the first few arguments.
  const size_t n = std::min<size_t>(argv.size(), 4);
  for (size_t i = 0; i < n; ++i) {
    const std::string& a = argv[i];
    if (a.empty() || (i > 0 && a.front() == '-')) continue;
    // Only arguments with a slash are resolved; a bare word such as "gateway" would be looked up
    // in the panel's own working directory.
    if (!cli_canonical.empty() && a.find('/') != std::string::npos && canonical(a) == cli_canonical) return true;
    for (std::string_view entry : {"/openclaw/openclaw.mjs", "/openclaw/dist/entry.js", "/openclaw/dist/index.js"}) {
      // Comparing the ending accepts any install prefix, for example
      // /usr/lib/node_modules/openclaw/dist/entry.js.
      if (a.size() >= entry.size() && a.compare(a.size() - entry.size(), entry.size(), entry) == 0) return true;
    }
  }
  return false;
}

namespace {
// Without `lsof`: the listening socket of `port` in /proc/net/tcp{,6} (state 0A), then the
// process that holds it among this user's processes. "<command> (PID: <pid>)" as lsof would
// name it.
std::optional<std::pair<std::uint32_t, std::string>> proc_port_listener(std::uint16_t port) {
  std::vector<std::string> inodes;
  // The tables print ports as four upper-case hex digits after the address: 8080 is matched as
  // ":1F90".
  const std::string hex_port = fmt::format(":{:04X}", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::error_code ec;
    auto text = core::read_file(table, ec);
    if (!text) continue;
    const auto lines = core::split_lines(*text);
    for (size_t k = 1; k < lines.size(); ++k) {
      std::vector<std::string_view> f;
      std::string_view line = lines[k];
      size_t i = 0;
      while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) f.push_back(line.substr(i, j - i));
        i = j;
      }
      // Counting from 0, column 1 is the local address, 3 the state and 9 the socket's inode.
      if (f.size() < 10 || f[3] != "0A") continue;
      const std::string_view local = f[1];
      if (local.size() < hex_port.size() || local.substr(local.size() - hex_port.size()) != hex_port) continue;
      // Spelled just as the links in /proc/<pid>/fd read, so the search below can compare whole
      // strings.
      inodes.push_back("socket:[" + std::string(f[9]) + "]");
    }
  }
  if (inodes.empty()) return std::nullopt;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Entries of /proc that are not numbers are no processes.
    auto pid = parse_u32(name);
    if (!pid) continue;
    std::error_code fec;
    // Descriptors of another user's process cannot be listed; fec then ends this inner loop and
    // the search moves on to the next pid.
    for (fs::directory_iterator fd(it->path() / "fd", fec), fend; !fec && fd != fend; fd.increment(fec)) {
      std::error_code lec;
      const fs::path target = fs::read_symlink(fd->path(), lec);
      if (lec || std::find(inodes.begin(), inodes.end(), target.string()) == inodes.end()) continue;
      std::error_code cec;
      std::string comm = core::read_file(it->path() / "comm", cec).value_or("");
      comm = std::string(core::trim_ascii(comm));
      return std::pair{*pid, fmt::format("{} (PID: {})", comm.empty() ? name : comm, *pid)};
    }
  }
  // Also reached when a socket listens but its owner is not visible to this user, so an empty
  // result does not prove that the port is free.
  return std::nullopt;
}
}  // namespace

PortListener inspect_port_listener(std::uint16_t port) {
  auto p = service_platform();
  PortListener out;
  // A successful lsof run decides the answer even if no line of it could be parsed; /proc is read
  // only when lsof gave no listing.
  if (auto listing = lsof_listeners(port)) {
    out.occupant = parse_lsof_listing(*listing);
    out.pid = parse_lsof_pid(*listing);
  } else if (auto found = proc_port_listener(port)) {
    out.pid = found->first;
    out.occupant = found->second;
  } else {
    return out;
  }
  // Init and the panel itself are reported as occupants but never examined as a possible gateway.
  if (!out.pid || *out.pid <= 1 || *out.pid == static_cast<std::uint32_t>(::getpid())) return out;
  const auto argv = p->process_command_line(*out.pid);
  std::optional<fs::path> cli;
  if (auto c = utils::resolve_openclaw_cli_path()) cli = fs::path(*c);
  // The tests run from cheap to slow: the health request, which may take up to 8 seconds, is sent
  // only to a process whose command line already matches.
  out.gateway = argv && command_line_runs_openclaw(*argv, cli) && p->gateway_health(port);
  return out;
}

bool direct_gateway_alive() {
  std::lock_guard lock(g_direct_mutex);
  // False before the first direct start and after that process ended. It says nothing about a
  // gateway run by the service manager or by an earlier panel.
  return g_direct_alive && g_direct_alive->load();
}

bool marked_gateway_process_alive(const fs::path& dir) {
  std::string mark = kDirectGatewayMark;
  mark += '=';
  mark += dir.string();
  // The closing NUL makes the value match to its end: a mark for /home/u/.openclaw is not found in
  // one for /home/u/.openclaw2.
  mark += '\0';
  auto p = service_platform();
  std::optional<fs::path> cli;
  if (auto c = utils::resolve_openclaw_cli_path()) cli = fs::path(*c);
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = parse_u32(it->path().filename().string());
    if (!pid || *pid == static_cast<std::uint32_t>(::getpid())) continue;
    // Another user's process cannot be read, and an ended one has nothing left to read.
    std::error_code rec;
    auto environment = core::read_file(it->path() / "environ", rec);
    if (!environment) continue;
    environment->insert(environment->begin(), '\0');
    if (environment->find("\0" + mark) == std::string::npos) continue;
    // Under way it calls itself "openclaw" before it takes the gateway's title.
    const auto argv = p->process_command_line(*pid);
    // Children of the gateway inherit the mark, so the environment alone is not enough; the
    // command line must also be OpenClaw's.
    if (argv && command_line_runs_openclaw(*argv, cli)) return true;
  }
  return false;
}

namespace {
std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // On failure the result is empty, which the substr in gateway_lock_path accepts; otherwise it is
  // 64 lower-case digits.
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Field 22 of /proc/<pid>/stat: the process's start time in clock ticks since boot.
std::optional<long long> process_start_time(long long pid) {
  std::error_code ec;
  auto stat = core::read_file(fs::path("/proc") / std::to_string(pid) / "stat", ec);
  if (!stat) return std::nullopt;
  // The command name in parentheses may itself hold spaces and ")", as in "42 (a) b) S 1", so the
  // fields are counted from the last one.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    if (j > i) fields.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  // The first field after the name is field 3, so field 22 sits at index 22 - 3 = 19 and at least
  // 20 are needed.
  if (fields.size() < 20) return std::nullopt;
  try {
    return std::stoll(std::string(fields[19]));
  } catch (...) {
    return std::nullopt;
  }
}
}  // namespace

fs::path gateway_lock_path(const fs::path& config) {
  // Where the gateway (Node's os.tmpdir()) puts it.
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
  // The path is hashed as written, not resolved: two spellings of the same file give different
  // lock names. A result looks like /tmp/openclaw-1000/gateway.1a2b3c4d.lock.
  const std::string hash = sha256_hex(config.string()).substr(0, 8);
  return base / fmt::format("openclaw-{}", ::getuid()) / fmt::format("gateway.{}.lock", hash);
}

// The file alone proves nothing, since it can outlast its process. It counts as held only if it
// names a live process that is still the one that wrote it.
bool gateway_lock_held(const fs::path& config) {
  std::error_code ec;
  auto text = core::read_file(gateway_lock_path(config), ec);
  if (!text) return false;
  const json payload = json::parse(*text, nullptr, false);
  if (!payload.is_object() || !payload.contains("pid") || !payload["pid"].is_number_integer()) return false;
  const long long pid = payload["pid"].get<long long>();
  // Signal 0 only tests for existence, and EPERM means that the process exists under another user.
  // Values of 0 and below would address process groups instead of one process.
  if (pid <= 1 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return false;
  // A pid the system gave to another process since: the start time tells.
  if (payload.contains("startTime") && payload["startTime"].is_number_integer()) {
    const auto started = process_start_time(pid);
    // If the start time cannot be read, the live pid is enough and the lock counts as held.
    if (started && *started != payload["startTime"].get<long long>()) return false;
  }
  return true;
}

// ---- choice -----------------------------------------------------------------------------------------

std::shared_ptr<const ServicePlatform> service_platform() {
  Choice& c = choice();
  // Held across the probing, so callers arriving together wait and the tools are asked once.
  std::lock_guard lock(c.mutex);
  if (c.override_platform) return c.override_platform;
  const char* p = std::getenv("PATH");
  std::string key = p ? p : "";
  // A changed PATH may reveal or hide a manager, so it forces a new choice. An unset PATH and an
  // empty one share the same key.
  if (!c.chosen || c.chosen_for != key) {
    c.chosen = choose_platform();
    c.chosen_for = key;
  }
  return c.chosen;
}

void set_service_platform_for_tests(std::shared_ptr<const ServicePlatform> p) {
  Choice& c = choice();
  std::lock_guard lock(c.mutex);
  c.override_platform = std::move(p);
  // Dropping the cached choice and uid makes the next call probe again, so nothing learned before
  // the switch carries over.
  c.chosen.reset();
  c.chosen_for.reset();
  std::lock_guard uid_lock(g_status_uid_mutex);
  g_status_uid.reset();
}

// ---- parsers ------------------------------------------------------------------------------------------

std::optional<std::uint32_t> parse_u32(std::string_view text, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<std::uint32_t> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text;
  // One leading plus is allowed: "+7" is 7, while "+", "++7" and "-1" are invalid.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail("invalid digit found in string");
  std::uint64_t value = 0;
  bool too_large = false;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return fail("invalid digit found in string");
    if (!too_large) {
      value = value * 10 + static_cast<std::uint64_t>(ch - '0');
      // Adding stops at the first value above 4294967295, so the 64-bit sum cannot overflow
      // however long the text is. The scan goes on, because a later bad character takes
      // precedence: "99999999999x" is an invalid digit, not too large.
      if (value > 0xFFFFFFFFull) too_large = true;
    }
  }
  if (too_large) return fail("number too large to fit in target type");
  return static_cast<std::uint32_t>(value);
}

std::uint32_t parse_uid(std::string_view output) {
  std::string why;
  // The newline that `id` prints has to be trimmed, since parse_u32 accepts no blanks.
  auto uid = parse_u32(core::trim_ascii(output), &why);
  if (!uid) throw CommandError("解析 UID 失败: " + why);
  return *uid;
}

// From "\tstate = running" and "\tpid = 412" it returns {true, 412}, in either line order. Any
// other state gives the default result, even if a pid was printed.
RuntimeStatus parse_launchctl_print(std::string_view output) {
  bool running = false;
  std::optional<std::uint32_t> pid;
  for (std::string_view line : core::split_lines(output)) {
    // Only the service's own block: exactly one leading tab.
    if (line.size() < 1 || line[0] != '\t' || (line.size() > 1 && line[1] == '\t')) continue;
    std::string_view t = core::trim_ascii(line);
    if (starts_with(t, "pid = ")) {
      if (auto n = parse_u32(core::trim_ascii(t.substr(6)))) pid = n;
    } else if (starts_with(t, "state = ")) {
      running = core::trim_ascii(t.substr(8)) == "running";
    }
  }
  if (!running) return {};
  return {true, pid};
}

RuntimeStatus parse_systemctl_show(std::string_view output) {
  bool running = false;
  std::optional<std::uint32_t> pid;
  for (std::string_view line : core::split_lines(output)) {
    line = core::trim_ascii(line);
    if (starts_with(line, "ActiveState=")) {
      auto state = line.substr(12);
      // A service that is reloading still serves; "activating" and "failed" are not running.
      running = state == "active" || state == "reloading";
    } else if (starts_with(line, "MainPID=")) {
      auto n = parse_u32(line.substr(8));
      // systemd prints MainPID=0 when there is no main process, which becomes no pid.
      pid = n && *n != 0 ? n : std::nullopt;
    }
  }
  if (!running) return {};
  return {true, pid};
}

namespace {
// Command and process id of the first data line of an `lsof` listing that has both.
std::optional<std::pair<std::string_view, std::string_view>> first_lsof_listener(std::string_view output) {
  // From a header line and "node 412 u ..." it returns "node" and "412". Both are views into the
  // caller's text and must not outlive it.
  const auto lines = core::split_lines(output);
  for (size_t k = 1; k < lines.size(); ++k) {  // after the column header
    std::string_view line = lines[k];
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size() && fields.size() < 2) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      size_t j = i;
      while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    if (fields.size() >= 2) return std::pair{fields[0], fields[1]};
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> parse_lsof_listing(std::string_view output) {
  auto first = first_lsof_listener(output);
  if (!first) return std::nullopt;
  // The pid is passed on as lsof printed it; only parse_lsof_pid requires it to be a number.
  return fmt::format("{} (PID: {})", first->first, first->second);
}

std::optional<std::uint32_t> parse_lsof_pid(std::string_view output) {
  auto first = first_lsof_listener(output);
  if (!first) return std::nullopt;
  return parse_u32(first->second);
}

// "ai.openclaw.gateway" becomes "openclaw-gateway.service"; a label without that prefix, or with
// nothing after it, just gets ".service" appended.
std::string unit_for_label(std::string_view label) {
  constexpr std::string_view prefix = "ai.openclaw.";
  if (starts_with(label, prefix) && label.size() > prefix.size()) {
    return "openclaw-" + std::string(label.substr(prefix.size())) + ".service";
  }
  return std::string(label) + ".service";
}

// Reverses only the prefixed form of unit_for_label: "openclaw-gateway.service" gives
// "ai.openclaw.gateway", while "foo.service" and "openclaw-.service" give nothing.
std::optional<std::string> label_for_unit(std::string_view unit) {
  constexpr std::string_view prefix = "openclaw-";
  constexpr std::string_view suffix = ".service";
  if (unit.size() <= prefix.size() + suffix.size() || !starts_with(unit, prefix) ||
      unit.substr(unit.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  return "ai.openclaw." + std::string(unit.substr(prefix.size(), unit.size() - prefix.size() - suffix.size()));
}

fs::path systemd_user_unit_dir() {
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return fs::path(x) / "systemd" / "user";
  return core::home_dir().value_or(fs::path()) / ".config" / "systemd" / "user";
}

// ---- the operations ---------------------------------------------------------------------------------

std::uint32_t current_uid() {
  auto run = detail::run_tool("id", {"-u"});
  // The exit code is not looked at: an `id` that fails without output is caught by parse_uid,
  // which rejects the empty text.
  if (run.cannot_run) throw CommandError("获取 UID 失败: " + *run.cannot_run);
  return parse_uid(run.out);
}

std::vector<std::string> scan_service_labels() {
  std::vector<std::string> labels;
  for (auto& label : service_platform()->installed_labels()) {
    if (starts_with(label, "ai.openclaw.")) labels.push_back(std::move(label));
  }
  // The gateway is listed even when it is not installed, so callers always have an entry for it;
  // the find prevents a duplicate when it is.
  if (std::find(labels.begin(), labels.end(), kGatewayLabel) == labels.end()) labels.emplace_back(kGatewayLabel);
  std::sort(labels.begin(), labels.end());
  return labels;
}

// Asks the manager first, because only it can supply a pid, and then tries the port for gateway
// labels. Without a uid the manager is skipped and the port alone decides.
RuntimeStatus check_service_status(std::optional<std::uint32_t> uid, std::string_view label) {
  auto p = service_platform();
  if (uid) {
    RuntimeStatus st = p->manager_status(*uid, label);
    if (st.running) return st;
  }
  // A gateway running outside the manager, or loaded under another label, still holds the port.
  if (label.find("gateway") != std::string_view::npos &&
      p->tcp_probe(commands::gateway_listen_port(), kPortProbeTimeout)) {
    return {true, std::nullopt};
  }
  return {};
}

RuntimeStatus current_gateway_runtime(std::string_view label) {
  // Shared ownership lets the closure be copied, which a promise held by value would forbid.
  auto done = std::make_shared<std::promise<RuntimeStatus>>();
  auto result = done->get_future();
  core::spawn_blocking([label = std::string(label), done] {
    try {
      done->set_value(check_service_status(status_uid(), label));
    } catch (...) {
      // The promise must be fulfilled on every path, or the caller would get a broken promise
      // instead of "not running".
      done->set_value(RuntimeStatus{});
    }
  });
  return result.get();
}

// Loads the definition and then starts it. A missing definition or a refusal at either step leads
// to a direct start; a manager tool that could not be run is an error instead.
void start_service_impl(std::string_view label) {
  const std::uint32_t uid = current_uid();
  auto p = service_platform();
  const auto file = p->definition_file(label);
  std::error_code ec;
  if (!file || !fs::exists(*file, ec)) {
    p->start_gateway_direct();
    return;
  }
  // AlreadyLoaded is handled like Done: loading does not prove that the service runs, so the
  // kickstart follows in both cases.
  const ManagerOutcome loaded = p->bootstrap(uid, label, *file);
  if (loaded.kind == ManagerOutcome::Kind::CannotRun) throw CommandError("bootstrap 失败: " + loaded.text);
  if (loaded.kind == ManagerOutcome::Kind::Refused) {
    p->start_gateway_direct();
    return;
  }
  const ManagerOutcome started = p->kickstart(uid, label, false);
  if (started.kind == ManagerOutcome::Kind::CannotRun) throw CommandError("kickstart 失败: " + started.text);
  if (started.kind == ManagerOutcome::Kind::Refused) p->start_gateway_direct();
}

// NotLoaded passes as success, so stopping twice does no harm.
void stop_service_impl(std::string_view label) {
  const std::uint32_t uid = current_uid();
  const ManagerOutcome out = service_platform()->bootout(uid, label);
  if (out.kind == ManagerOutcome::Kind::CannotRun) throw CommandError("停止失败: " + out.text);
  if (out.kind == ManagerOutcome::Kind::Refused) throw CommandError(fmt::format("停止 {} 失败: {}", label, out.text));
}

std::optional<std::string> restart_service_job(std::uint32_t uid, std::string_view label) {
  const ManagerOutcome out = service_platform()->kickstart(uid, label, true);
  // The refusal text can be empty, so callers must test whether a value is present, not whether
  // the text is. Unlike a start, a failed restart has no direct fallback here.
  if (out.kind == ManagerOutcome::Kind::CannotRun || out.kind == ManagerOutcome::Kind::Refused) return out.text;
  return std::nullopt;
}

void start_gateway_direct() { service_platform()->start_gateway_direct(); }

std::optional<std::string> check_port_occupant(std::uint16_t port) { return service_platform()->port_occupant(port); }

}  // namespace platform
