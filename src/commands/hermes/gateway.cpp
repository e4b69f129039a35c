// The Hermes gateway's control and its guardian.
#include "commands/hermes/gateway.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "commands/hermes/config.hpp"
#include "commands/hermes/runtime.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace hermes {
namespace fs = std::filesystem;
using dispatch::CommandError;
using nlohmann::ordered_json;

namespace {

// Set by start_guardian and not cleared afterwards. Until then emit_gateway_status and
// emit_guardian_log return without sending an event.
std::atomic<bool> g_app_handle_set{false};
// Polled between the guardian's waits rather than signalled, so a sleeping loop notices a stop
// only when its current wait ends.
std::atomic<bool> g_guardian_stop{false};
// Claimed by compare-exchange in start_guardian and released at the end of guardian_loop, which
// keeps it to one loop at a time.
std::atomic<bool> g_guardian_active{false};

// The gateway child the panel spawned itself. Its pidfd is opened before the child can be
// reaped, and the record is dropped when the reaper sees the child end, so a kill never reaches a
// process that merely reuses the pid.
struct Child {
  pid_t pid = 0;
  int pidfd = -1;
  // Runs when the last shared_ptr goes, so the pidfd stays valid for as long as someone holds the
  // record.
  ~Child() {
    if (pidfd >= 0) ::close(pidfd);
  }
};
// Guards g_child and the pid and pidfd inside it. The spawn, the exit callback, the kill and the
// pid query all take it.
std::mutex g_child_mu;
std::shared_ptr<Child> g_child;

// Zero means the factor has not been worked out yet; time_scale stores its result here so the
// environment is parsed once.
std::atomic<double> g_scale{0};
std::mutex g_timing_mu;
std::optional<GatewayTiming> g_timing;

double time_scale() {
  double s = g_scale.load();
  if (s > 0) return s;
  s = 1;
  if (const char* v = std::getenv("TAVLIN_TEST_HERMES_TIME_SCALE")) {
    char* end = nullptr;
    double parsed = std::strtod(v, &end);
    // The whole text must parse: "0.01" is taken, while "0.01x", "-1", "inf" and an empty value
    // leave the factor at 1.
    if (end != v && *end == '\0' && parsed > 0 && std::isfinite(parsed)) s = parsed;
  }
  g_scale.store(s);
  return s;
}

// Rounds to whole milliseconds: 500 ms at factor 0.01 becomes 5 ms, and at 0.0001 it becomes 0, so
// there is no wait.
std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
  return std::chrono::milliseconds(static_cast<long long>(std::llround(static_cast<double>(d.count()) * time_scale())));
}

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }

std::string trimmed(std::string_view s) { return std::string(commands::trim_ws(s)); }

core::Environment program_env() {
  core::Environment env = core::current_environment();
  env["PATH"] = hermes_enhanced_path();
  return env;
}

// `hermes gateway run`: the Hermes home as working directory and the `.env` variables added.
core::ProcessRequest gateway_run_request() {
  const fs::path home = hermes_home();
  core::ProcessRequest p{.program = "hermes", .args = {"gateway", "run"}, .env = program_env(), .cwd = home};
  std::string error;
  // A missing or unreadable `.env` is not an error here; the gateway then starts with the
  // inherited variables alone.
  if (auto text = core::read_utf8_file(home / ".env", error)) {
    for (std::string_view line : core::split_lines(*text)) {
      std::string_view t = commands::trim_ws(line);
      if (t.empty() || t.starts_with('#')) continue;
      // Splits at the first '=', so "A=b=c" sets A to "b=c". Quotes are kept as part of the value,
      // and a later line replaces an earlier one or an inherited variable, PATH included.
      auto eq = t.find('=');
      if (eq == std::string_view::npos) continue;
      p.env[trimmed(t.substr(0, eq))] = trimmed(t.substr(eq + 1));
    }
  }
  return p;
}

// Starts the child detached and records it; throws core::SpawnError.
void spawn_gateway(const core::DetachOptions& base) {
  auto child = std::make_shared<Child>();
  core::DetachOptions opts = base;
  opts.pidfd_out = &child->pidfd;
  // A weak reference keeps the callback from holding the record, and with it the pidfd, open after
  // a kill has dropped it.
  std::weak_ptr<Child> weak = child;
  // The reaper may run before the record is stored: hold the lock across the spawn.
  std::lock_guard<std::mutex> lock(g_child_mu);
  opts.on_exit = [weak] {
    std::lock_guard<std::mutex> l(g_child_mu);
    // The identity test matters when an old child's end is reported late: by then g_child may hold
    // its successor, which must stay recorded.
    if (auto c = weak.lock(); c && g_child == c) g_child.reset();
  };
  // When this throws, g_child keeps its previous value because the new record is stored only after
  // a successful spawn.
  child->pid = core::spawn_detached(gateway_run_request(), opts);
  g_child = child;
}

// Up to 30 polls, each a wait followed by a connection attempt to 127.0.0.1 on the gateway port.
bool wait_for_port() {
  // With the default 500 ms poll the sleeps add up to 15 s; the time the connection attempts take
  // comes on top.
  for (int attempt = 0; attempt < 30; ++attempt) {
    std::this_thread::sleep_for(scaled(gateway_timing().port_poll));
    if (gateway_answers("127.0.0.1", hermes_gateway_port())) return true;
  }
  return false;
}

core::ProcessResult run_gateway_command(const std::string& sub) {
  core::ProcessRequest p{.program = "hermes", .args = {"gateway", sub}, .env = program_env()};
  return core::run_process(p);
}

void emit_guardian_log(const std::string& text) {
  if (g_app_handle_set.load()) dispatch::AppHandle{}.emit("hermes-guardian-log", ordered_json(text));
}

// Kills the recorded child, removes the stale pid file and starts `gateway run` with its output
// appended to gateway-run.log; throws the failure text.
void do_restart_gateway() {
  // The result is ignored: with no recorded child there is nothing to kill, and the restart goes
  // ahead anyway.
  kill_gateway_pid();
  std::this_thread::sleep_for(scaled(gateway_timing().kill_settle));
  const fs::path home = hermes_home();
  std::error_code ec;
  // The error_code form makes a pid file that is already gone harmless.
  fs::remove(home / "gateway.pid", ec);
  const fs::path log = home / "gateway-run.log";
  core::DetachOptions opts{log, log};
  try {
    spawn_gateway(opts);
  } catch (const core::SpawnError& e) {
    throw std::runtime_error(std::string("启动 hermes gateway run 失败: ") + e.what());
  }
  // The new child stays recorded after this failure, so the next restart attempt can kill it
  // first.
  if (!wait_for_port()) throw std::runtime_error("Gateway 重启后端口未就绪");
}

// Runs on a detached thread. Each round sleeps, checks health and, after more than two failures in
// a row, restarts a local gateway with growing delays. It ends on a stop request or once five
// restarts have not brought back a healthy check.
void guardian_loop() {
  std::uint32_t fail_count = 0, restart_count = 0;
  bool last_healthy = true;
  for (;;) {
    if (g_guardian_stop.load(std::memory_order_acquire)) break;
    std::this_thread::sleep_for(scaled(gateway_timing().check_interval));
    if (g_guardian_stop.load(std::memory_order_acquire)) break;
    if (gateway_quick_health_check()) {
      if (!last_healthy) {
        emit_gateway_status(true);
        last_healthy = true;
      }
      fail_count = restart_count = 0;
      continue;
    }
    ++fail_count;
    // One failed check is tolerated silently. From the second on the page is told once, because
    // last_healthy lets only a change through.
    if (fail_count >= 2 && last_healthy) {
      emit_gateway_status(false);
      last_healthy = false;
    }
    if (fail_count <= 2) continue;
    // A remote gateway is only watched: its outage is never a reason to restart the local one.
    if (!hermes_gateway_url_is_local()) continue;
    if (restart_count >= 5) {
      emit_guardian_log(fmt::format("Gateway 已连续重启 {} 次仍然失败，Guardian 停止自动恢复", restart_count));
      break;
    }
    // Doubles per attempt: 5, 10, 20, 40 and 80 s with the default base. The limit above keeps the
    // shift at 4 or less.
    const auto delay = gateway_timing().restart_base * (1LL << restart_count);
    emit_guardian_log(fmt::format("Gateway 连续 {} 次健康检查失败，{}s 后尝试重启 (第 {} 次)", fail_count,
                                  delay.count() / 1000, restart_count + 1));
    std::this_thread::sleep_for(scaled(delay));
    // Checked again because a stop may have arrived during the delay, and restarting would undo
    // it.
    if (g_guardian_stop.load(std::memory_order_acquire)) break;
    try {
      do_restart_gateway();
      emit_guardian_log("Gateway 自动重启成功");
      emit_gateway_status(true);
      last_healthy = true;
      // Only fail_count is cleared here. restart_count waits for a passing health check, so a
      // gateway that opens its port but stays unhealthy still reaches the limit of five.
      fail_count = 0;
    } catch (const std::exception& e) {
      emit_guardian_log(std::string("Gateway 自动重启失败: ") + e.what());
    }
    ++restart_count;
  }
  g_guardian_active.store(false);
}

std::string start_action() {
  kill_gateway_pid();
  try {
    // Default options, so no log file is named here, unlike in a guardian restart. Only a failed
    // spawn leads to the fallback, `hermes gateway start`; a child that starts but never opens its
    // port does not.
    spawn_gateway({});
  } catch (const core::SpawnError& spawn_error) {
    core::ProcessResult r;
    try {
      r = run_gateway_command("start");
    } catch (const core::SpawnError& e) {
      throw CommandError(fmt::format("启动失败: {} / fallback: {}", spawn_error.what(), e.what()));
    }
    if (r.exit_code != 0) {
      std::string err = trimmed(r.err);
      throw CommandError(err.empty() ? fmt::format("Gateway 启动失败 (exit {})", r.exit_code) : err);
    }
    start_guardian();
    emit_gateway_status(true);
    return "Gateway 已启动";
  }
  if (!wait_for_port()) throw CommandError("Gateway 启动后端口未就绪");
  start_guardian();
  emit_gateway_status(true);
  return "Gateway 已启动";
}

std::string stop_action() {
  // Set before the kill so that the guardian does not take the outage for a crash and restart the
  // gateway.
  g_guardian_stop.store(true, std::memory_order_release);
  const bool killed = kill_gateway_pid();
  std::optional<std::string> failure;
  try {
    auto r = run_gateway_command("stop");
    std::string err = trimmed(r.err);
    if (r.exit_code != 0 && !err.empty()) failure = err;
  } catch (const core::SpawnError& e) {
    failure = std::string("停止失败: ") + e.what();
  }
  emit_gateway_status(false);
  // A failing stop command counts only when no child was killed. A non-zero exit with empty
  // standard error is not treated as a failure either.
  if (failure && !killed) throw CommandError(*failure);
  return "Gateway 已停止";
}

std::string service_action(const std::string& sub, const char* done, const char* cannot_run) {
  core::ProcessResult r;
  try {
    r = run_gateway_command(sub);
  } catch (const core::SpawnError& e) {
    throw CommandError(std::string(cannot_run) + e.what());
  }
  if (r.exit_code != 0) throw CommandError(trimmed(r.err));
  return done;
}

ordered_json gateway_action_command(const dispatch::Args& args) {
  return hermes_gateway_action(args.text("action"));
}

}  // namespace

GatewayTiming gateway_timing() {
  std::lock_guard<std::mutex> lock(g_timing_mu);
  return g_timing.value_or(GatewayTiming{});
}

void set_gateway_timing_for_tests(std::optional<GatewayTiming> timing) {
  std::lock_guard<std::mutex> lock(g_timing_mu);
  g_timing = timing;
}

void set_gateway_time_scale_for_tests(double scale) { g_scale.store(scale); }

unsigned gateway_child_pid() {
  std::lock_guard<std::mutex> lock(g_child_mu);
  return g_child ? static_cast<unsigned>(g_child->pid) : 0;
}

bool kill_gateway_pid() {
  std::lock_guard<std::mutex> lock(g_child_mu);
  if (!g_child || g_child->pidfd < 0) return false;
  // Fails when the process has already ended; the record is then left for the exit callback to
  // drop.
  if (::syscall(SYS_pidfd_send_signal, g_child->pidfd, SIGKILL, nullptr, 0) != 0) return false;
  g_child.reset();
  return true;
}

void emit_gateway_status(bool running) {
  if (!g_app_handle_set.load()) return;
  ordered_json payload;
  payload["running"] = running;
  payload["port"] = hermes_gateway_port();
  payload["url"] = hermes_gateway_url();
  dispatch::AppHandle{}.emit("hermes-gateway-status", payload);
}

bool gateway_quick_health_check() {
  // Timeouts, refused connections and other exceptions all count as unhealthy, so the guardian's
  // thread never sees them.
  try {
    core::HttpClientOptions o;
    o.timeout = std::chrono::milliseconds(2000);
    o.env_proxy_discovery = false;
    core::HttpClient client(o);
    return client.request(core::HttpRequest{.url = hermes_gateway_url() + "/health"}).ok();
  } catch (const std::exception&) {
    return false;
  }
}

void start_guardian() {
  g_app_handle_set.store(true);
  // Cleared before the claim below: a loop still asleep after a stop then carries on, and a quick
  // stop and start needs no second thread.
  g_guardian_stop.store(false, std::memory_order_release);
  bool expected = false;
  if (!g_guardian_active.compare_exchange_strong(expected, true)) return;
  std::thread(guardian_loop).detach();
}

bool guardian_active() { return g_guardian_active.load(); }

std::string hermes_gateway_action(const std::string& action) {
  if (action == "start") return start_action();
  if (action == "stop") return stop_action();
  if (action == "status") {
    try {
      // The exit code is not looked at; the reply is whatever the command printed on standard
      // output.
      return trimmed(run_gateway_command("status").out);
    } catch (const core::SpawnError& e) {
      throw CommandError(std::string("查询失败: ") + e.what());
    }
  }
  if (action == "install") return service_action("install", "Gateway 服务已安装", "安装失败: ");
  if (action == "uninstall") return service_action("uninstall", "Gateway 服务已卸载", "卸载失败: ");
  throw CommandError("不支持的操作: " + action);
}

void register_gateway_commands() { dispatch::register_handler("hermes_gateway_action", gateway_action_command); }

}  // namespace hermes
