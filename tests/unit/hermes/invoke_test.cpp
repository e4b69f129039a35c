// The Hermes gateway and configuration commands run as `--invoke` of the built program, the fakes
// first on the search path and the gateway's waits scaled down: what a page sees, one process per
// call, with the gateway child outliving the process that started it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "tests/unit/hermes/gateway_child.hpp"
#include "tests/unit/hermes/hermes_env.hpp"
#include "tests/unit/hermes/invoke_child.hpp"

namespace {

using hermes_testing::HermesEnv;
using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Reply = hermes_testing::Invoked;

// Each call is a process of its own, so nothing carries over between two calls except what lies on
// disk under HERMES_HOME and the gateway still listening on `port`.
class HermesInvoke : public ::testing::Test {
 protected:
  HermesEnv env;
  int port = hermes_testing::free_port();

  void SetUp() override {
    env.link_fake("hermes");
    env.link_fake("docker");
    // Ties both sides to one port: the started gateway must listen where `port_open(port)` and
    // `url()` look for it.
    env.write(env.hermes_home() / "config.yaml", "api_server_port: " + std::to_string(port) + "\n");
  }
  void TearDown() override {
    // A gateway a test left running is ended through its own pid file.
    std::error_code ec;
    if (auto pid = core::read_file(env.hermes_home() / "gateway.pid", ec)) {
      // `atoi` gives 0 for text that is no number, and `kill` with 0 would signal the test's own
      // process group, with a negative value another group; hence the check for a positive pid.
      const int n = std::atoi(pid->c_str());
      if (n > 0) ::kill(n, SIGKILL);
    }
  }

  // The time scale travels as an environment variable because the setter used by the in-process
  // tests cannot reach another process. bin() leads PATH so that the fakes win over installed
  // programs.
  Reply invoke(const std::string& command, const json& args, std::vector<std::string> extra = {}) {
    extra.push_back("PATH=" + env.bin().string() + ":/usr/bin:/bin");
    extra.push_back("TAVLIN_TEST_HERMES_TIME_SCALE=0.2");
    return hermes_testing::invoke_program(command, args, extra);
  }
  // A failed call does not end the test: the expectation is recorded, the absent "value" reads as
  // null, and the caller's own comparison then fails too.
  json ok(const std::string& command, const json& args = json::object(), std::vector<std::string> extra = {}) {
    Reply r = invoke(command, args, std::move(extra));
    EXPECT_EQ(r.result["ok"], true) << command << " " << r.result;
    return r.result["value"];
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

TEST_F(HermesInvoke, GatewayAcrossProcesses) {
  const fs::path calls = env.root() / "calls.jsonl";
  Reply start = invoke("hermes_gateway_action", {{"action", "start"}},
                       {"FAKE_HERMES_LOG=" + calls.string(), "FAKE_HERMES_LOG_ENV=API_SERVER_KEY"});
  EXPECT_EQ(start.result, (json{{"ok", true}, {"value", "Gateway 已启动"}}));
  // Stops the test here when the count differs, since the next line indexes the first event.
  ASSERT_EQ(start.events.size(), 1u);
  EXPECT_EQ(start.events[0], (json{{"event", "hermes-gateway-status"},
                                   {"payload", {{"running", true}, {"port", port}, {"url", url()}}}}));
  // The child outlives the panel process that started it, in the Hermes home.
  EXPECT_TRUE(hermes_testing::port_open(port));
  std::error_code ec;
  // A missing log becomes an empty object, so the argv comparison below reports it instead of a
  // parse error. Only the last recorded call is examined.
  const std::string recorded = core::read_file(calls, ec).value_or("{}");
  json run = json::parse(core::split_lines(recorded).back());
  EXPECT_EQ(run["argv"], (json{"gateway", "run"}));
  // Both paths are resolved first, as a symlink in the temporary path would make equal folders
  // differ as text.
  EXPECT_EQ(fs::canonical(run["cwd"].get<std::string>()), fs::canonical(env.hermes_home()));

  EXPECT_EQ(ok("hermes_health_check"), (json{{"status", "ok"}, {"platform", "hermes-agent"}}));
  // The pid changes with each run, so only the text before it is compared; `rfind` from position 0
  // matches nowhere but at the start.
  EXPECT_EQ(ok("hermes_gateway_action", {{"action", "status"}}).get<std::string>().rfind("Gateway is running (pid ", 0), 0u);

  // A fresh process tracks no child: the stop goes through `hermes gateway stop`, and no event
  // goes out before a start of its own.
  Reply stop = invoke("hermes_gateway_action", {{"action", "stop"}});
  EXPECT_EQ(stop.result, (json{{"ok", true}, {"value", "Gateway 已停止"}}));
  EXPECT_TRUE(stop.events.empty());
  // The port may close a little after the reply, so it is polled for up to 30 s; running out of
  // time fails at the expectation below. The cases that follow need the gateway gone.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (hermes_testing::port_open(port) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(hermes_testing::port_open(port));

  struct Case {
    json args;
    json result;
  } cases[] = {
      // Exit status 1 with text on standard output: still the reply.
      {{{"action", "status"}}, {{"ok", true}, {"value", "Gateway is not running"}}},
      {{{"action", "install"}}, {{"ok", true}, {"value", "Gateway 服务已安装"}}},
      {{{"action", "uninstall"}}, {{"ok", true}, {"value", "Gateway 服务已卸载"}}},
      {{{"action", "Start"}}, {{"ok", false}, {"error", "不支持的操作: Start"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke("hermes_gateway_action", c.args).result, c.result) << c.args;

  // Nothing listening any more.
  Reply health = invoke("hermes_health_check", json::object());
  EXPECT_EQ(health.result["ok"], false);
  EXPECT_EQ(health.result["error"].get<std::string>().rfind("Gateway 不可达: ", 0), 0u) << health.result;
}

// The delay of 120 s outlasts even the 60 s allowed for the invoked program, so the reply must
// come from the scaled port wait giving up. The child left behind is ended by HermesEnv, which
// finds it by its working directory.
TEST_F(HermesInvoke, NeverListeningGatewayGivesThePortText) {
  Reply r = invoke("hermes_gateway_action", {{"action", "start"}}, {"FAKE_HERMES_START_DELAY=120"});
  EXPECT_EQ(r.result, (json{{"ok", false}, {"error", "Gateway 启动后端口未就绪"}}));
  EXPECT_TRUE(r.events.empty());
}

TEST_F(HermesInvoke, ConfigurationAddressAndEnvironments) {
  // Takes the fixture's config.yaml and its port along, so the configuration has to create the
  // folder and its files from nothing.
  fs::remove_all(env.hermes_home());
  EXPECT_EQ(ok("configure_hermes", {{"provider", "openai"}, {"apiKey", "sk-x"}, {"model", "gpt-4o"}, {"baseUrl", nullptr}}),
            "配置已保存");
  struct stat st{};
  ASSERT_EQ(::stat((env.hermes_home() / ".env").c_str(), &st), 0);
  // `st_mode` also holds the file type: 0100600 for a regular file, which the mask cuts to 0600.
  // The file is for its owner alone, as it receives the API key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  json config = ok("hermes_read_config");
  // Read by a second process, so the model must have reached the disk.
  EXPECT_EQ(config["model"], "gpt-4o") << config;
  EXPECT_EQ(ok("hermes_update_model", {{"model", "gpt-4.1"}}), "模型已切换为 gpt-4.1");
  // Written out as it is, this key would put a second line, `B=1`, into `.env`; the command has to
  // refuse it.
  Reply bad = invoke("configure_hermes", {{"provider", "openai"}, {"apiKey", "a\nB=1"}, {"model", nullptr}, {"baseUrl", nullptr}});
  EXPECT_EQ(bad.result, (json{{"ok", false}, {"error", "参数 apiKey 不能包含换行符或空字符"}}));

  // The surrounding spaces and the trailing slash are dropped before the address is stored and
  // echoed.
  EXPECT_EQ(ok("hermes_set_gateway_url", {{"url", "  http://10.0.0.5:8642/ "}}), "Gateway URL 已设置: http://10.0.0.5:8642");
  EXPECT_EQ(ok("hermes_set_gateway_url", {{"url", nullptr}}), "Gateway URL 已设置: http://127.0.0.1:8642");

  // Tab-separated id, name, image, ports and status. The nginx row mentions hermes nowhere, and
  // the report expected below leaves it out.
  env.write(env.root() / "ps.txt",
            "a1\thermes-gw\tnous/hermes\t0.0.0.0:9000->9000/tcp\tUp 2 hours\n"
            "c3\tweb\tnginx\t0.0.0.0:80->80/tcp\tUp 1 hour\n");
  json report = ok("hermes_detect_environments", json::object(), {"FAKE_DOCKER_PS_FILE=" + (env.root() / "ps.txt").string()});
  EXPECT_EQ(report, (json{{"wsl2", {{"available", false}}},
                          {"docker",
                           {{"available", true},
                            {"version", "27.1.1"},
                            {"hermesContainers",
                             {{{"id", "a1"}, {"name", "hermes-gw"}, {"image", "nous/hermes"},
                               {"ports", "0.0.0.0:9000->9000/tcp"}, {"status", "Up 2 hours"}}}}}}}));
  // With Docker failing, the whole object is compared: neither "version" nor "hermesContainers"
  // may appear.
  EXPECT_EQ(ok("hermes_detect_environments", json::object(), {"FAKE_DOCKER_INFO_CODE=1"}),
            (json{{"wsl2", {{"available", false}}}, {"docker", {{"available", false}}}}));
}

}  // namespace
