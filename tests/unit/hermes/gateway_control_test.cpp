// hermes_gateway_action and the guardian against the fake `hermes` (its `gateway run` is a real
// child serving HTTP), with every wait of the gateway control scaled down.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "commands/hermes/config.hpp"
#include "commands/hermes/gateway.hpp"
#include "core/events.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/utf8.hpp"
#include "tests/unit/hermes/gateway_child.hpp"
#include "tests/unit/hermes/hermes_env.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/local_http.hpp"

namespace {

using hermes_testing::HermesEnv;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool alive(unsigned pid) { return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

template <typename F>
bool eventually(F f, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

class HermesGateway : public testing_support::CommandTest<json> {
 protected:
  HermesEnv env;
  testing_support::ProxyEnvGuard no_proxy;
  int port = hermes_testing::free_port();
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::chrono::steady_clock::time_point> times;  // when each event arrived
  int sink = -1;

  void SetUp() override {
    // A fifth of the real waits: the port wait (3 s) still leaves the fake's interpreter time to
    // start on a machine busy with other tests.
    hermes::set_gateway_time_scale_for_tests(0.2);
    env.link_fake("hermes");
    env.search().set("PATH", env.bin().string() + ":/usr/bin:/bin");
    env.write(env.hermes_home() / "config.yaml", "model:\n  default: m\napi_server_port: " + std::to_string(port) + "\n");
    sink = core::add_event_sink([this](const std::string& name, const nlohmann::ordered_json& payload) {
      if (name.rfind("hermes-", 0) != 0) return;
      std::lock_guard<std::mutex> lock(mu);
      events.emplace_back(name, json::parse(payload.dump()));
      times.push_back(std::chrono::steady_clock::now());
    });
  }
  void TearDown() override {
    try {
      hermes::hermes_gateway_action("stop");
    } catch (const std::exception&) {
    }
    eventually([] { return !hermes::guardian_active(); });
    core::remove_event_sink(sink);
    hermes::set_gateway_time_scale_for_tests(1);
    hermes::set_gateway_timing_for_tests(std::nullopt);
  }
  std::vector<std::pair<std::string, json>> seen() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  // The guardian's log lines so far, with the time each arrived.
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> log_lines() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> out;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].first == "hermes-guardian-log") out.emplace_back(events[i].second.get<std::string>(), times[i]);
    }
    return out;
  }
  size_t count_lines(const std::string& text) {
    size_t n = 0;
    for (const auto& [line, at] : log_lines()) n += line == text;
    return n;
  }
  std::vector<json> statuses() {
    std::vector<json> out;
    for (const auto& [name, payload] : seen()) {
      if (name == "hermes-gateway-status") out.push_back(payload["running"]);
    }
    return out;
  }
  void kill_child() {
    const unsigned pid = hermes::gateway_child_pid();
    ASSERT_NE(pid, 0u);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
};

TEST_F(HermesGateway, StartReplacesStopKills) {
  EXPECT_EQ(ok_async("hermes_gateway_action", {{"action", "start"}}), "Gateway 已启动");
  const unsigned first = hermes::gateway_child_pid();
  EXPECT_TRUE(alive(first));
  EXPECT_TRUE(hermes::guardian_active());
  auto ev = seen();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().first, "hermes-gateway-status");
  EXPECT_EQ(ev.back().second, (json{{"running", true}, {"port", port}, {"url", "http://127.0.0.1:" + std::to_string(port)}}));

  EXPECT_EQ(ok_async("hermes_gateway_action", {{"action", "start"}}), "Gateway 已启动");
  const unsigned second = hermes::gateway_child_pid();
  EXPECT_NE(second, first);
  EXPECT_TRUE(eventually([&] { return !alive(first); }));

  EXPECT_EQ(ok_async("hermes_gateway_action", {{"action", "stop"}}), "Gateway 已停止");
  EXPECT_EQ(hermes::gateway_child_pid(), 0u);
  EXPECT_TRUE(eventually([&] { return !alive(second); }));
  EXPECT_EQ(seen().back().second["running"], false);
  EXPECT_TRUE(eventually([] { return !hermes::guardian_active(); }));
}

TEST_F(HermesGateway, ChildThatEndsIsForgotten) {
  ok_async("hermes_gateway_action", {{"action", "start"}});
  const unsigned pid = hermes::gateway_child_pid();
  ASSERT_NE(pid, 0u);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Reaped (no zombie) and forgotten: the next stop signals nothing.
  EXPECT_TRUE(eventually([&] { return hermes::gateway_child_pid() == 0 && !alive(pid); }));
  EXPECT_FALSE(hermes::kill_gateway_pid());
}

TEST_F(HermesGateway, ChildEnvironmentAndBearerKey) {
  const fs::path log = env.root() / "calls.jsonl";
  ::setenv("FAKE_HERMES_LOG", log.c_str(), 1);
  ::setenv("FAKE_HERMES_LOG_ENV", "API_SERVER_KEY OPENAI_API_KEY", 1);
  ok_async("configure_hermes", {{"provider", "openai"}, {"apiKey", "sk-test"}, {"model", nullptr}, {"baseUrl", nullptr}});
  EXPECT_EQ(ok_async("hermes_gateway_action", {{"action", "start"}}), "Gateway 已启动");
  std::error_code ec;
  const std::string text = core::read_file(log, ec).value_or("");
  json run;
  for (std::string_view line : core::split_lines(text)) {
    json j = json::parse(line);
    if (j["argv"].size() >= 2 && j["argv"][j["argv"].size() - 1] == "run") run = j;
  }
  ASSERT_TRUE(run.is_object()) << text;
  const std::string key = hermes::provisioned_api_server_key();
  EXPECT_EQ(run["env"]["API_SERVER_KEY"], key);
  EXPECT_EQ(run["env"]["OPENAI_API_KEY"], "sk-test");
  EXPECT_EQ(fs::canonical(run["cwd"].get<std::string>()), fs::canonical(env.hermes_home()));
  core::HttpClient client;
  auto res = client.request({.url = "http://127.0.0.1:" + std::to_string(port) + "/api/jobs",
                             .headers = {{"Authorization", "Bearer " + key}}});
  EXPECT_EQ(res.status, 200);
  // A configuration while the local gateway runs restarts it.
  EXPECT_EQ(ok_async("configure_hermes", {{"provider", "openai"}, {"apiKey", "sk-2"}, {"model", nullptr}, {"baseUrl", nullptr}}),
            "配置已保存，并已自动重启 Gateway");
}

TEST_F(HermesGateway, OtherActions) {
  env.write(env.root() / "sc/gateway_status.out", "Gateway is not running\n");
  env.write(env.root() / "sc/gateway_status.code", "1");
  env.write(env.root() / "sc/gateway_install.err", "no systemd\n");
  env.write(env.root() / "sc/gateway_install.code", "3");
  ::setenv("FAKE_HERMES_SCENARIO", (env.root() / "sc").c_str(), 1);
  EXPECT_EQ(ok_async("hermes_gateway_action", {{"action", "status"}}), "Gateway is not running");
  EXPECT_EQ(error_async("hermes_gateway_action", {{"action", "install"}}), "no systemd");
  EXPECT_EQ(ok_async("hermes_gateway_action", {{"action", "uninstall"}}), "Gateway 服务已卸载");
  for (const char* bad : {"Start", "restart", ""}) {
    EXPECT_EQ(error_async("hermes_gateway_action", {{"action", bad}}), std::string("不支持的操作: ") + bad);
  }
  env.search().set("PATH", "/nonexistent");
  EXPECT_EQ(error_async("hermes_gateway_action", {{"action", "status"}}).rfind("查询失败: ", 0), 0u);
  EXPECT_EQ(error_async("hermes_gateway_action", {{"action", "start"}}).rfind("启动失败: ", 0), 0u);
}

TEST_F(HermesGateway, NeverListening) {
  // The fake waits far longer than the scaled port wait before it opens its port.
  ::setenv("FAKE_HERMES_START_DELAY", "60", 1);
  EXPECT_EQ(error_async("hermes_gateway_action", {{"action", "start"}}), "Gateway 启动后端口未就绪");
  ::unsetenv("FAKE_HERMES_START_DELAY");
  EXPECT_NE(hermes::gateway_child_pid(), 0u);
  EXPECT_TRUE(hermes::kill_gateway_pid());
}

TEST_F(HermesGateway, GuardianRestartsADeadGateway) {
  ok_async("hermes_gateway_action", {{"action", "start"}});
  const unsigned pid = hermes::gateway_child_pid();
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Down at the second failed check, a restart after the third, then healthy again.
  ASSERT_TRUE(eventually([&] {
    for (const auto& [name, payload] : seen()) {
      if (name == "hermes-guardian-log" && payload == "Gateway 自动重启成功") return true;
    }
    return false;
  }, 60s));
  std::vector<json> tail;
  for (const auto& [name, payload] : seen()) tail.push_back(payload);
  auto at = [&](const json& v) { return std::find(tail.begin(), tail.end(), v) - tail.begin(); };
  const json down = {{"running", false}, {"port", port}, {"url", "http://127.0.0.1:" + std::to_string(port)}};
  EXPECT_LT(at(down), at(json("Gateway 连续 3 次健康检查失败，5s 后尝试重启 (第 1 次)")));
  EXPECT_TRUE(alive(hermes::gateway_child_pid()));
  EXPECT_NE(hermes::gateway_child_pid(), pid);
  EXPECT_TRUE(fs::exists(env.hermes_home() / "gateway-run.log"));
}

}  // namespace

namespace {

TEST_F(HermesGateway, RemoteOutageNeverRestartsTheLocalGateway) {
  ok_async("hermes_gateway_action", {{"action", "start"}});
  const unsigned pid = hermes::gateway_child_pid();
  // 127.0.0.2 is not one of the local forms: a remote gateway that does not answer.
  env.search().write_settings(json{{"hermes", {{"gatewayUrl", "http://127.0.0.2:" + std::to_string(hermes_testing::free_port())}}}}.dump());
  ASSERT_TRUE(eventually([&] {
    for (const auto& [name, payload] : seen()) {
      if (name == "hermes-gateway-status" && payload["running"] == false) return true;
    }
    return false;
  }));
  // A further failed check (every 3 s here): still reported only, never restarted.
  std::this_thread::sleep_for(4s);
  for (const auto& [name, payload] : seen()) EXPECT_NE(name, "hermes-guardian-log") << payload;
  EXPECT_EQ(hermes::gateway_child_pid(), pid);
  EXPECT_TRUE(hermes::guardian_active());
}

}  // namespace

namespace {

std::string scheduling(int fails, int seconds, int attempt) {
  return "Gateway 连续 " + std::to_string(fails) + " 次健康检查失败，" + std::to_string(seconds) + "s 后尝试重启 (第 " +
         std::to_string(attempt) + " 次)";
}

TEST_F(HermesGateway, GuardianDelaysDoubleThenItGivesUp) {
  ASSERT_EQ(ok_async("hermes_gateway_action", {{"action", "start"}}), "Gateway 已启动");
  // From here every restart fails at once (no `hermes` to start) and the waits are a twentieth.
  hermes::set_gateway_time_scale_for_tests(0.05);
  env.search().set("PATH", "/nonexistent");
  kill_child();
  ASSERT_TRUE(eventually([] { return !hermes::guardian_active(); }, 180s));

  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 11u);
  for (int i = 0; i < 5; ++i) {
    const int delay = 5 << i;
    // A failed restart keeps the failure count: each next failed check schedules the next attempt.
    EXPECT_EQ(lines[2 * i].first, scheduling(3 + i, delay, i + 1));
    EXPECT_EQ(lines[2 * i + 1].first.rfind("Gateway 自动重启失败: 启动 hermes gateway run 失败: ", 0), 0u)
        << lines[2 * i + 1].first;
    // The attempt waited its delay (scaled) after being scheduled.
    EXPECT_GE(lines[2 * i + 1].second - lines[2 * i].second, std::chrono::milliseconds(delay * 50)) << delay;
  }
  EXPECT_EQ(lines[10].first, "Gateway 已连续重启 5 次仍然失败，Guardian 停止自动恢复");
  // Down once, at the second failure, and never up again.
  EXPECT_EQ(statuses(), (std::vector<json>{true, false}));
}

TEST_F(HermesGateway, StopDuringTheRestartDelayEndsTheLoopWithoutRestart) {
  // A long restart delay (12 s here) to stop in.
  hermes::set_gateway_timing_for_tests(hermes::GatewayTiming{.restart_base = std::chrono::seconds(60)});
  ASSERT_EQ(ok_async("hermes_gateway_action", {{"action", "start"}}), "Gateway 已启动");
  kill_child();
  ASSERT_TRUE(eventually([&] { return count_lines(scheduling(3, 60, 1)) == 1; }, 60s));
  EXPECT_EQ(ok_async("hermes_gateway_action", {{"action", "stop"}}), "Gateway 已停止");
  ASSERT_TRUE(eventually([] { return !hermes::guardian_active(); }, 60s));
  EXPECT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(hermes::gateway_child_pid(), 0u);
  EXPECT_FALSE(hermes_testing::port_open(port));
}

TEST_F(HermesGateway, StopThenStartSoonAfterKeepsOneLoop) {
  // The loop sleeps 8 s between checks while the dashboard's restart (stop, 1.5 s, start) happens.
  hermes::set_gateway_timing_for_tests(hermes::GatewayTiming{.check_interval = std::chrono::seconds(40)});
  ASSERT_EQ(ok_async("hermes_gateway_action", {{"action", "start"}}), "Gateway 已启动");
  EXPECT_EQ(ok_async("hermes_gateway_action", {{"action", "stop"}}), "Gateway 已停止");
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(ok_async("hermes_gateway_action", {{"action", "start"}}), "Gateway 已启动");
  EXPECT_TRUE(hermes::guardian_active());
  hermes::set_gateway_timing_for_tests(std::nullopt);
  kill_child();
  // The surviving loop guards the new gateway: it brings it back, and it alone reports.
  ASSERT_TRUE(eventually([&] { return count_lines("Gateway 自动重启成功") == 1; }, 120s));
  std::this_thread::sleep_for(4s);  // more than one further check
  EXPECT_EQ(count_lines(scheduling(3, 5, 1)), 1u);
  EXPECT_EQ(count_lines("Gateway 自动重启成功"), 1u);
  EXPECT_EQ(log_lines().size(), 2u);
  EXPECT_TRUE(hermes::guardian_active());
}

TEST_F(HermesGateway, FirstHealthyCheckSendsNothing) {
  const fs::path http_log = env.root() / "http.jsonl";
  ::setenv("FAKE_HERMES_HTTP_LOG", http_log.c_str(), 1);
  ASSERT_EQ(ok_async("hermes_gateway_action", {{"action", "start"}}), "Gateway 已启动");
  ::unsetenv("FAKE_HERMES_HTTP_LOG");
  // The port wait only connects: the first /health request is the guardian's first check.
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return core::read_file(http_log, ec).value_or("").find("/health") != std::string::npos;
  }, 60s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(statuses(), std::vector<json>{true});
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(HermesGateway, StopAfterAKillSucceedsEvenWithoutTheProgram) {
  ASSERT_EQ(ok_async("hermes_gateway_action", {{"action", "start"}}), "Gateway 已启动");
  env.search().set("PATH", "/nonexistent");
  EXPECT_EQ(ok_async("hermes_gateway_action", {{"action", "stop"}}), "Gateway 已停止");
  // Nothing left to kill: now the program's absence is the answer.
  EXPECT_EQ(error_async("hermes_gateway_action", {{"action", "stop"}}).rfind("停止失败: ", 0), 0u);
  EXPECT_EQ(statuses(), (std::vector<json>{true, false, false}));
}

}  // namespace
