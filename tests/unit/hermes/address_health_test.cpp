// hermes_health_check, hermes_set_gateway_url and hermes_detect_environments through the
// dispatcher: a loopback stand-in for the gateway's /health and the fake `docker`.
#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "tests/unit/hermes/gateway_child.hpp"
#include "tests/unit/hermes/hermes_env.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/local_http.hpp"

namespace {

using hermes_testing::HermesEnv;
namespace fs = std::filesystem;

// Sets up the inputs a command reads (panel settings, config.yaml, fake docker variables), runs
// it, and compares the reply and often the file or call log left behind. Inputs must be in place
// before the command runs. The docker fixture derives from this one and shares its environment and
// saved variables.
class HermesAddressCommands : public testing_support::CommandTest<json> {
 protected:
  HermesEnv env;
  testing_support::ProxyEnvGuard no_proxy;
  // Tests change these with plain setenv and may leave them set, so a variable used by a new test
  // belongs in this list too.
  testing_support::SavedEnv saved_{"FAKE_DOCKER_LOG", "FAKE_DOCKER_VERSION", "FAKE_DOCKER_INFO_CODE", "FAKE_DOCKER_PS_FILE",
                                   "FAKE_DOCKER_HANG"};
  // A lost file reads as "<missing>", which can't be mistaken for an empty one and fails any JSON
  // parse.
  std::string settings() const {
    std::error_code ec;
    return core::read_file(commands::panel_config_path(), ec).value_or("<missing>");
  }
  // Writes the setting directly, so the URL skips the checks of hermes_set_gateway_url.
  void point_at(const std::string& url) { env.search().write_settings(json{{"hermes", {{"gatewayUrl", url}}}}.dump()); }
};

TEST_F(HermesAddressCommands, HealthReplies) {
  testing_support::LocalServer srv;
  srv.server.Get("/json/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok","model":"m1"})", "application/json");
  });
  srv.server.Get("/text/health", [](const httplib::Request&, httplib::Response& res) { res.set_content("fine", "text/plain"); });
  srv.start();
  // The trailing slash must not double up: "/json/" has to end in a request for "/json/health",
  // the only route registered under it.
  point_at(srv.url("/json/"));
  EXPECT_EQ(ok_async("hermes_health_check"), (json{{"status", "ok"}, {"model", "m1"}}));
  // A successful answer that isn't JSON counts as healthy and yields null.
  point_at(srv.url("/text"));
  EXPECT_EQ(ok_async("hermes_health_check"), nullptr);
  point_at(srv.url("/missing"));
  EXPECT_EQ(error_async("hermes_health_check"), "Gateway 返回 HTTP 404 Not Found");
  point_at("http://127.0.0.1:" + std::to_string(hermes_testing::free_port()));
  EXPECT_EQ(error_async("hermes_health_check").rfind("Gateway 不可达: ", 0), 0u);
}

TEST_F(HermesAddressCommands, SetGatewayUrl) {
  fs::remove(commands::panel_config_path());
  EXPECT_EQ(ok_async("hermes_set_gateway_url", {{"url", "  http://10.1.2.3:8642/ "}}), "Gateway URL 已设置: http://10.1.2.3:8642");
  EXPECT_EQ(json::parse(settings()), (json{{"hermes", {{"gatewayUrl", "http://10.1.2.3:8642/"}}}}));

  env.search().write_settings(R"({"zeta":1,"hermes":{"gatewayUrl":"http://x:1","other":true},"alpha":[1]})");
  env.write(env.hermes_home() / "config.yaml", "api_server_port: 9123\n");
  // Null, empty and blank all clear the override, so the reply falls back to port 9123 from
  // config.yaml. Only the first pass finds a gatewayUrl to remove; the others show that clearing
  // again changes nothing.
  for (json url : {json(nullptr), json(""), json("   ")}) {
    EXPECT_EQ(ok_async("hermes_set_gateway_url", {{"url", url}}), "Gateway URL 已设置: http://127.0.0.1:9123") << url;
    // Compared as text to pin the layout too: sorted keys, two-space indent, no final newline, and
    // the neighbours of gatewayUrl kept.
    EXPECT_EQ(settings(), "{\n  \"alpha\": [\n    1\n  ],\n  \"hermes\": {\n    \"other\": true\n  },\n  \"zeta\": 1\n}");
  }
  EXPECT_EQ(ok_async("hermes_set_gateway_url"), "Gateway URL 已设置: http://127.0.0.1:9123");

  // Refused, and the file stays as it was.
  for (const char* bad : {"ftp://host:1", "10.0.0.1:8642", "http://", "http:///path", "http://a b:1"}) {
    const std::string before = settings();
    EXPECT_EQ(error_async("hermes_set_gateway_url", {{"url", bad}}), std::string("无效的 Gateway URL: ") + bad);
    EXPECT_EQ(settings(), before);
  }
  // One is valid JSON but not an object, the other doesn't parse; both must stop the command
  // before it writes.
  for (const char* text : {"[1,2]", "not json"}) {
    env.search().write_settings(text);
    EXPECT_EQ(error_async("hermes_set_gateway_url", {{"url", "http://h:1"}}).rfind("读取配置失败: ", 0), 0u) << text;
    // Left as it was (the settings reader may have put it in its canonical form meanwhile).
    const std::string now = settings();
    // For "not json" any change fails the test, as parsing the original text throws.
    if (now != text) EXPECT_EQ(json::parse(now), json::parse(text));
  }
}

class HermesDocker : public HermesAddressCommands {
 protected:
  fs::path log() const { return env.root() / "docker.log"; }
  // Puts the fake ahead of any installed docker on PATH. The setup lasts for the test, so later
  // runs can call the command directly.
  json detect() {
    env.link_fake("docker");
    env.search().set("PATH", env.bin().string() + ":/usr/bin:/bin");
    ::setenv("FAKE_DOCKER_LOG", log().c_str(), 1);
    return ok_async("hermes_detect_environments");
  }
  std::string calls() const {
    std::error_code ec;
    return core::read_file(log(), ec).value_or("");
  }
};

TEST_F(HermesDocker, ContainersFiltered) {
  // The rows cover a "hermes" name with a trailing carriage return, a container without that word
  // but on port 8642, an unrelated one to be dropped, and an upper-case name whose missing fields
  // become empty strings.
  env.write(env.root() / "ps.txt",
            "a1\thermes-gw\tnous/hermes:latest\t0.0.0.0:9000->9000/tcp\tUp 2 hours\r\n"
            "b2\tagent\tmy/agent\t0.0.0.0:8642->8642/tcp\tUp 5 minutes\n"
            "c3\tweb\tnginx\t0.0.0.0:80->80/tcp\tUp 1 hour\n"
            "d4\tHERMES-short\n");
  ::setenv("FAKE_DOCKER_PS_FILE", (env.root() / "ps.txt").c_str(), 1);
  json report = detect();
  EXPECT_EQ(report, (json{{"wsl2", {{"available", false}}},
                          {"docker",
                           {{"available", true},
                            {"version", "27.1.1"},
                            {"hermesContainers",
                             {{{"id", "a1"}, {"name", "hermes-gw"}, {"image", "nous/hermes:latest"}, {"ports", "0.0.0.0:9000->9000/tcp"}, {"status", "Up 2 hours"}},
                              {{"id", "b2"}, {"name", "agent"}, {"image", "my/agent"}, {"ports", "0.0.0.0:8642->8642/tcp"}, {"status", "Up 5 minutes"}},
                              {{"id", "d4"}, {"name", "HERMES-short"}, {"image", ""}, {"ports", ""}, {"status", ""}}}}}}}));
  EXPECT_EQ(calls(),
            "info --format {{.ServerVersion}}\n"
            "ps --format {{.ID}}\t{{.Names}}\t{{.Image}}\t{{.Ports}}\t{{.Status}} --filter status=running\n");
}

TEST_F(HermesDocker, EngineStoppedOrNoMatch) {
  ::setenv("FAKE_DOCKER_INFO_CODE", "1", 1);
  EXPECT_EQ(detect(), (json{{"wsl2", {{"available", false}}}, {"docker", {{"available", false}}}}));
  // A failing `info` ends the probe, so `ps` is never run.
  EXPECT_EQ(calls(), "info --format {{.ServerVersion}}\n");
  ::unsetenv("FAKE_DOCKER_INFO_CODE");
  json report = ok_async("hermes_detect_environments");
  // Without matches the hermesContainers key is absent, not an empty list.
  EXPECT_EQ(report["docker"], (json{{"available", true}, {"version", "27.1.1"}}));
}

TEST_F(HermesDocker, AHangingDockerIsStoppedAtTheTimeLimit) {
  hermes::set_probe_timeout_for_tests(std::chrono::milliseconds(1500));
  struct Case {
    const char* hangs;
    // A hang in `info` reads as no docker; one in `ps` loses only the containers, keeping the
    // version already learned.
    json docker;
  } cases[] = {
      {"info", {{"available", false}}},
      {"ps", {{"available", true}, {"version", "27.1.1"}}},
  };
  bool first = true;
  for (const auto& c : cases) {
    ::setenv("FAKE_DOCKER_HANG", c.hangs, 1);
    const auto began = std::chrono::steady_clock::now();
    json report = first ? detect() : ok_async("hermes_detect_environments");
    first = false;
    EXPECT_EQ(report["docker"], c.docker) << c.hangs;
    // Far above the 1.5 second limit, to leave room for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(1)) << c.hangs;
  }
  ::unsetenv("FAKE_DOCKER_HANG");
}

TEST_F(HermesDocker, NoDockerAtAll) {
  // PATH holds only the fakes' directory, and detect() is avoided because it would link docker
  // there.
  env.search().set("PATH", env.bin().string());
  EXPECT_EQ(ok_async("hermes_detect_environments"), (json{{"wsl2", {{"available", false}}}, {"docker", {{"available", false}}}}));
}

}  // namespace
