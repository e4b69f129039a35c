// The doctor commands, the proxy test and the status summary against the fake `openclaw` (answers
// from a scenario directory) and loopback HTTP servers.
#include "commands/gateway/doctor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "commands/panel/addresses.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "dispatch/command.hpp"
#include "tests/unit/support/local_http.hpp"
#include "tests/unit/support/proc_state.hpp"
#include "tests/unit/support/search_env.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::LocalServer;
using testing_support::RecordingProxy;
using testing_support::ScopedEnv;

const fs::path kFakeOpenclaw = fs::path(TAVLIN_SOURCE_DIR) / "tests/fakes/openclaw";

// What a command body threw, or a note that it did not fail.
template <typename F>
std::string failure_of(F&& body) {
  try {
    body();
  } catch (const dispatch::CommandError& e) {
    return e.what();
  }
  return "<no failure>";
}

template <typename F>
bool eventually(F cond, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 when the process is gone.
char process_state(pid_t pid) { return testing_support::proc_state(pid).value_or(0); }

bool system_openclaw_present() {
  for (const char* dir : {"/usr/bin", "/bin"}) {
    std::error_code ec;
    if (fs::exists(fs::path(dir) / "openclaw", ec)) return true;
  }
  return false;
}

// A temporary home whose enhanced search path starts with a directory holding the fake `openclaw`;
// its answers come from this test's scenario directory.
class Doctor : public ::testing::Test {
 protected:
  Doctor() {
    fs::create_directories(bin());
    fs::create_directories(scenario());
    fs::create_symlink(kFakeOpenclaw, bin() / "openclaw");
    env_.write_settings(json{{"nodePath", bin().string()}}.dump());
    commands::refresh_enhanced_path();
    commands::reload_outside_addresses_for_tests();
  }
  ~Doctor() override { commands::set_doctor_timings_for_tests({}); }

  fs::path bin() const { return env_.root().path() / "bin"; }
  fs::path scenario() const { return env_.root().path() / "scenario"; }
  fs::path file(const std::string& name) const { return env_.root().path() / name; }

  // KEY.out, KEY.err and KEY.code of the fake.
  void answer(const std::string& key, const std::string& out, const std::string& err, int code) const {
    env_.root().write(fs::path("scenario") / (key + ".out"), out);
    env_.root().write(fs::path("scenario") / (key + ".err"), err);
    env_.root().write(fs::path("scenario") / (key + ".code"), std::to_string(code) + "\n");
  }
  // KEY.sh, run by the fake (so "$PPID" there is the fake itself: the panel's child).
  void script(const std::string& key, const std::string& body) const {
    env_.root().write(fs::path("scenario") / (key + ".sh"), body);
  }
  void settings(const json& value) const { env_.write_settings(value.dump()); }
  pid_t pid_in(const std::string& name) const {
    std::error_code ec;
    auto text = core::read_file(file(name), ec);
    return text && !text->empty() ? static_cast<pid_t>(std::stol(*text)) : 0;
  }

  testing_support::SearchEnv env_;
  testing_support::ProxyEnvGuard proxy_env_;
  ScopedEnv sysroot_{"TAVLIN_SYSROOT", (env_.root().path() / "sysroot").string()};
  ScopedEnv scenario_env_{"FAKE_OPENCLAW_SCENARIO", scenario().string()};
  ScopedEnv log_env_{"FAKE_OPENCLAW_LOG", file("calls.jsonl").string()};
  // Destroyed after the variable below is put back: the addresses are read again without it.
  struct ReloadAddresses {
    ~ReloadAddresses() { commands::reload_outside_addresses_for_tests(); }
  } reload_addresses_;
  ScopedEnv test_url_env_{"TAVLIN_PROXY_TEST_URL", "http://registry.example.test/-/ping"};
};

TEST_F(Doctor, ResultCarriesBothStreamsTrimmedAndTheExitStatus) {
  answer("doctor", "\n  Config: ok\nGateway: not running  \n\n", " \nerror: token missing\n", 1);
  answer("doctor_--fix", "Fixed 2 issues \xff\n", "", 0);

  EXPECT_EQ(commands::doctor_check().dump(),
            R"({"success":false,"output":"Config: ok\nGateway: not running","errors":"error: token missing","exitCode":1})");
  EXPECT_EQ(commands::doctor_fix().dump(),
            R"({"success":true,"output":"Fixed 2 issues )" "\xEF\xBF\xBD" R"(","errors":"","exitCode":0})");

  std::error_code ec;
  const std::string calls = core::read_file(file("calls.jsonl"), ec).value_or("");
  std::vector<json> argv;
  for (const auto& line : core::split_lines(calls)) {
    argv.push_back(json::parse(line).at("argv"));
  }
  EXPECT_EQ(argv, (std::vector<json>{json::array({"doctor"}), json::array({"doctor", "--fix"})}));
}

TEST_F(Doctor, EndedBySignalGivesNullExitCode) {
  script("doctor", "echo 'checking...'\nkill -KILL \"$PPID\"\n");
  EXPECT_EQ(commands::doctor_check().dump(), R"({"success":false,"output":"checking...","errors":"","exitCode":null})");
}

TEST_F(Doctor, TimeoutAnswersWhileTheChildRunsOnAndIsReapedAfterwards) {
  commands::set_doctor_timings_for_tests({.doctor = 300ms, .status = 20s});
  for (const bool fix : {false, true}) {
    SCOPED_TRACE(fix ? "doctor_fix" : "doctor_check");
    const std::string tag = fix ? "fix" : "check";
    std::error_code ec;
    fs::remove(file(tag + ".pid"), ec);
    script(fix ? "doctor_--fix" : "doctor",
           "echo \"$PPID\" >'" + file(tag + ".pid").string() + "'\nsleep 1.2\necho done >'" +
               file(tag + ".done").string() + "'\n");

    const auto start = std::chrono::steady_clock::now();
    const std::string error = failure_of([&] { fix ? commands::doctor_fix() : commands::doctor_check(); });
    EXPECT_EQ(error, fix ? "doctor --fix 执行超时 (0.3s)" : "doctor 执行超时 (0.3s)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    ASSERT_TRUE(eventually([&] { return pid_in(tag + ".pid") != 0; }, 5s));
    const pid_t child = pid_in(tag + ".pid");
    const char running = process_state(child);
    EXPECT_TRUE(running != 0 && running != 'Z') << "state " << running;
    EXPECT_FALSE(fs::exists(file(tag + ".done")));
    // It finishes its work, and once it has ended nothing is left of it, not even a zombie.
    EXPECT_TRUE(eventually([&] { return fs::exists(file(tag + ".done")); }, 10s));
    EXPECT_TRUE(eventually([&] { return process_state(child) == 0; }, 10s)) << "state " << process_state(child);
  }
}

TEST_F(Doctor, MissingProgram) {
  if (system_openclaw_present()) GTEST_SKIP() << "an openclaw is installed in a system directory";
  fs::remove(bin() / "openclaw");
  EXPECT_EQ(failure_of([] { commands::doctor_check(); }), "OpenClaw CLI 未找到，请先安装");
  EXPECT_EQ(failure_of([] { commands::doctor_fix(); }), "OpenClaw CLI 未找到，请先安装");
  EXPECT_EQ(failure_of([] { commands::get_status_summary(); }),
            "执行 openclaw 失败: No such file or directory (os error 2)");
}

TEST_F(Doctor, StatusSummary) {
  const std::string esc = "\x1b";
  const json status = json::parse(R"({"runtimeVersion":"2026.4.12","sessions":{"count":1,"recent":[]}})");
  struct Case {
    const char* name;
    std::string out, err;
    int code;
    std::optional<json> value;
    std::string error;
  } cases[] = {
      {"banner and colour codes before the JSON",
       esc + "[1m" + esc + "[36mOpenClaw" + esc + "[0m 2026.4.12 (abc123)\n" + esc + "[?25l" + status.dump(2) + "\n" +
           esc + "[?25h",
       "", 0, status, ""},
      {"no JSON at all", "Gateway: not running\nSessions: none\n", "", 0, std::nullopt,
       "解析失败: 输出中未找到有效 JSON"},
      {"exit 1 with standard error", status.dump(), "\n  Error: config file is invalid  \n", 1, std::nullopt,
       "openclaw status 失败: Error: config file is invalid"},
  };
  for (const auto& c : cases) {
    answer("status_--json", c.out, c.err, c.code);
    if (c.value) {
      EXPECT_EQ(commands::get_status_summary(), *c.value) << c.name;
    } else {
      EXPECT_EQ(failure_of([] { commands::get_status_summary(); }), c.error) << c.name;
    }
  }
}

TEST_F(Doctor, StatusSummaryHangIsKilledAtTheLimit) {
  commands::set_doctor_timings_for_tests({.doctor = 30s, .status = 300ms});
  script("status_--json", "echo \"$PPID\" >'" + file("status.pid").string() + "'\nsleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of([] { commands::get_status_summary(); }), "openclaw status 执行超时 (0.3s)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  const pid_t child = pid_in("status.pid");
  ASSERT_NE(child, 0);
  EXPECT_EQ(process_state(child), 0);
}

TEST_F(Doctor, ProxyTestReportsAnyStatusThroughTheProxyWithoutCredentials) {
  for (const int code : {404, 503}) {
    SCOPED_TRACE(code);
    RecordingProxy proxy("pong", code);
    settings({{"networkProxy", {{"url", " http://user:secret@" + proxy.address() + " "}}}});
    const auto result = commands::test_proxy(std::nullopt);  // the default target
    ASSERT_EQ(result.size(), 5u);
    EXPECT_EQ(result["ok"], code < 500);
    EXPECT_EQ(result["status"], code);
    EXPECT_TRUE(result["elapsed_ms"].is_number_integer() && result["elapsed_ms"] >= 0);
    EXPECT_EQ(result["proxy"], "http://***@" + proxy.address());
    EXPECT_EQ(result["target"], "http://registry.example.test/-/ping");
    EXPECT_EQ(proxy.seen(), std::vector<std::string>{"GET http://registry.example.test/-/ping"});
  }
}

TEST_F(Doctor, ProxyTestTargetGivenAndLoopbackFetchedDirect) {
  RecordingProxy proxy("from proxy");
  LocalServer target;
  target.server.Get("/health", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  target.start();
  settings({{"networkProxy", "user:secret@" + proxy.address()}});  // no scheme: still masked
  const auto result = commands::test_proxy(target.url("/health"));
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["status"], 404);
  EXPECT_EQ(result["proxy"], "***@" + proxy.address());
  EXPECT_EQ(result["target"], target.url("/health"));
  EXPECT_TRUE(proxy.seen().empty());
}

TEST_F(Doctor, ProxyTestFailures) {
  // A port that nothing listens on.
  int dead_port = 0;
  {
    LocalServer s;
    s.start();
    dead_port = s.port();
  }
  const std::string no_proxy = "未配置代理地址，请先在面板设置中保存代理地址";
  struct Case {
    json settings;
    std::string starts, contains;
  } cases[] = {
      {json::object(), no_proxy, ""},
      {json{{"networkProxy", " \t\u3000 "}}, no_proxy, ""},
      {json{{"networkProxy", {{"proxyModelRequests", true}}}}, no_proxy, ""},
      {json{{"networkProxy", {{"url", ""}}}}, no_proxy, ""},
      {json{{"networkProxy", "http://user:secret@127.0.0.1:" + std::to_string(dead_port)}}, "代理连接失败 (",
       "ms): could not connect to proxy 127.0.0.1:" + std::to_string(dead_port)},
      {json{{"networkProxy", "user:secret@[broken"}}, "创建代理客户端失败: ", "***@[broken"},
      {json{{"networkProxy", "ftp://user:secret@127.0.0.1:21"}}, "创建代理客户端失败: ", "ftp://***@127.0.0.1:21"},
  };
  for (const auto& c : cases) {
    settings(c.settings);
    const std::string error = failure_of([] { commands::test_proxy(std::nullopt); });
    EXPECT_THAT(error, StartsWith(c.starts)) << c.settings.dump();
    EXPECT_THAT(error, HasSubstr(c.contains)) << c.settings.dump();
    EXPECT_THAT(error, Not(HasSubstr("secret"))) << c.settings.dump();
  }
}

}  // namespace
