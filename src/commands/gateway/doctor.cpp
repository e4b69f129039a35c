// `doctor_check`, `doctor_fix`, `test_proxy` and `get_status_summary`. None of them writes a file
// or touches the gateway; what `openclaw doctor --fix` changes is the outside program's business.
#include "commands/gateway/doctor.hpp"

#include <cerrno>
#include <condition_variable>
#include <system_error>

#include "commands/panel/addresses.hpp"
#include "commands/panel/panel.hpp"
#include "core/extract_json.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"
#include "utils.hpp"

namespace commands {
using dispatch::CommandError;
using namespace std::chrono_literals;

namespace {

std::mutex g_timings_mutex;
DoctorTimings g_timings;

DoctorTimings timings() {
  std::lock_guard lock(g_timings_mutex);
  return g_timings;
}

// "30" for whole seconds, "0.2" for a test's shorter limit.
// Child output as the page sees it: invalid UTF-8 replaced, white space trimmed at both ends.
std::string decoded(const std::string& bytes) { return std::string(trim_ws(core::utf8_lossy(bytes))); }

// The outcome of one doctor run, handed from the thread that owns the child to the command.
struct DoctorRun {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::optional<core::ProcessResult> result;
  std::exception_ptr failure;
};

ordered_json run_doctor(bool fix) {
  const std::string name = fix ? "doctor --fix" : "doctor";
  const auto limit = timings().doctor;
  core::ProcessRequest proc = utils::openclaw_command_async();
  proc.args = {"doctor"};
  if (fix) proc.args.push_back("--fix");

  // The command gives up waiting after the limit but the child runs on: a thread of its own owns
  // it, collects its output and reaps it whenever it ends, so it never stays a zombie.
  auto run = std::make_shared<DoctorRun>();
  try {
    std::thread([run, proc = std::move(proc)] {
      std::optional<core::ProcessResult> result;
      std::exception_ptr failure;
      try {
        result = core::run_process(proc);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(run->m);
        run->result = std::move(result);
        run->failure = failure;
        run->done = true;
      }
      run->cv.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    throw CommandError(std::string("执行 doctor 失败: ") + e.what());
  }

  std::unique_lock lock(run->m);
  if (!run->cv.wait_for(lock, limit, [&] { return run->done; })) {
    throw CommandError(fmt::format("{} 执行超时 ({}s)", name, seconds_text(limit)));
  }
  if (run->failure) {
    try {
      std::rethrow_exception(run->failure);
    } catch (const core::SpawnError& e) {
      if (e.code == ENOENT) throw CommandError("OpenClaw CLI 未找到，请先安装");
      throw CommandError(std::string("执行 doctor 失败: ") + e.what());
    } catch (const std::exception& e) {
      throw CommandError(std::string("执行 doctor 失败: ") + e.what());
    }
  }
  const core::ProcessResult& r = *run->result;
  if (r.exit_code < 0 && r.signal == 0) {
    // Neither an exit nor a signal: the wait itself failed.
    throw CommandError("执行 doctor 失败: " + core::error_text(std::error_code(ECHILD, std::system_category())));
  }
  ordered_json out;
  out["success"] = r.exit_code == 0;
  out["output"] = decoded(r.out);
  out["errors"] = decoded(r.err);
  out["exitCode"] = r.signal != 0 ? ordered_json(nullptr) : ordered_json(r.exit_code);
  return out;
}

// The proxy address as it may be shown: user and password replaced, also when it names no scheme.
std::string shown_proxy(const std::string& proxy) {
  if (proxy.find("://") != std::string::npos) return core::mask_url(proxy);
  const std::string scheme = "http://";
  return core::mask_url(scheme + proxy).substr(scheme.size());
}

}  // namespace

void set_doctor_timings_for_tests(const DoctorTimings& t) {
  std::lock_guard lock(g_timings_mutex);
  g_timings = t;
}

ordered_json doctor_check() { return run_doctor(false); }
ordered_json doctor_fix() { return run_doctor(true); }

ordered_json test_proxy(const std::optional<std::string>& url) {
  const auto proxy = configured_proxy_url();
  if (!proxy) throw CommandError("未配置代理地址，请先在面板设置中保存代理地址");
  const std::string target = url ? *url : outside_addresses().proxy_test_url;
  const std::string shown = shown_proxy(*proxy);

  // The client would send every request direct past a proxy address it cannot use, and the test
  // would then pass without the proxy ever being asked.
  if (!core::usable_proxy_url(*proxy)) throw CommandError("创建代理客户端失败: invalid proxy URL " + shown);
  std::optional<core::HttpClient> client;
  try {
    client.emplace(build_http_client_opt(10s, "Tavlin", true));
  } catch (const std::exception& e) {
    throw CommandError(std::string("创建代理客户端失败: ") + e.what());
  }

  using Clock = std::chrono::steady_clock;
  const auto elapsed_ms = [start = Clock::now()] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  std::optional<long long> head_ms;
  long status = 0;
  try {
    core::HttpRequest req;
    req.url = target;
    // Only the head is wanted: stop at the first piece of the body.
    auto head = client->stream(req, [&](const core::HttpResponse&, std::string_view) {
      head_ms = elapsed_ms();
      return false;
    });
    if (!head_ms) head_ms = elapsed_ms();
    status = head.status;
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("代理连接失败 ({}ms): {}", elapsed_ms(), e.what()));
  }

  ordered_json out;
  out["ok"] = status < 500;
  out["status"] = status;
  out["elapsed_ms"] = *head_ms;
  out["proxy"] = shown;
  out["target"] = target;
  return out;
}

json get_status_summary() {
  const auto limit = timings().status;
  core::ProcessRequest proc = utils::openclaw_command_async();
  proc.args = {"status", "--json"};
  proc.timeout = limit;
  core::ProcessResult r;
  try {
    r = core::run_process(proc);
  } catch (const std::exception& e) {
    throw CommandError(std::string("执行 openclaw 失败: ") + e.what());
  }
  if (r.timed_out) throw CommandError(fmt::format("openclaw status 执行超时 ({}s)", seconds_text(limit)));
  if (r.exit_code != 0) throw CommandError("openclaw status 失败: " + decoded(r.err));
  auto value = core::extract_json_pub(core::utf8_lossy(r.out));
  if (!value) throw CommandError("解析失败: 输出中未找到有效 JSON");
  return std::move(*value);
}

void register_doctor_commands() {
  using dispatch::Args;
  dispatch::register_handler("doctor_check", [](const Args&) -> ordered_json { return doctor_check(); });
  dispatch::register_handler("doctor_fix", [](const Args&) -> ordered_json { return doctor_fix(); });
  dispatch::register_handler("test_proxy",
                             [](const Args& a) -> ordered_json { return test_proxy(a.opt_text("url")); });
  dispatch::register_handler("get_status_summary", [](const Args&) -> ordered_json { return get_status_summary(); });
}

}  // namespace commands
