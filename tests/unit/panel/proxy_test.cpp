/*
 * Checks how the networkProxy setting reaches child processes and HTTP clients. The tests write
 * the panel settings file and then read the address back, apply it to a ProcessRequest, or build a
 * client and send requests. For clients, a direct server and two recording proxies on loopback
 * each answer with their own text, so the body tells which way a request went. A client takes its
 * proxy from the settings when it is built, so the settings have to be written first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "tests/unit/support/local_http.hpp"
#include "tests/unit/support/panel_env.hpp"

namespace {
using testing_support::LocalServer;
using testing_support::PanelEnv;
using testing_support::ProxyEnvGuard;
using testing_support::RecordingProxy;
using namespace std::chrono_literals;

class Proxy : public ::testing::Test {
 protected:
  // Replaces the panel settings file with `text` as it is.
  void write_settings(const std::string& text) { core::atomic_write(commands::panel_config_path(), text); }
  // Writes a value as valid JSON. Cases with broken text need the string overload above.
  void write_settings(const json& value) { write_settings(value.dump()); }

  // Declared before panel_, so it is built first and destroyed last.
  ProxyEnvGuard env_;
  PanelEnv panel_;
};

TEST_F(Proxy, ConfiguredAddressFromEitherForm) {
  struct Case {
    std::string settings;
    std::optional<std::string> expect;
  } cases[] = {
      {R"({})", std::nullopt},
      {R"({"networkProxy":"  http://127.0.0.1:7890 "})", "http://127.0.0.1:7890"},
      {R"({"networkProxy":"\u3000\u00a0127.0.0.1:7890\t\n\u2003"})", "127.0.0.1:7890"},  // Unicode blanks
      {R"({"networkProxy":{"url":" socks5://p:1080 ","proxyModelRequests":true}})", "socks5://p:1080"},
      {R"({"networkProxy":{"url":"   "}})", std::nullopt},
      {R"({"networkProxy":""})", std::nullopt},
      {R"({"networkProxy":{"url":7890}})", std::nullopt},
      {R"({"networkProxy":{"address":"http://p:1"}})", std::nullopt},
      {R"({"networkProxy":["http://p:1"]})", std::nullopt},
      {R"({"networkProxy":null})", std::nullopt},
      {R"({"networkProxy":true})", std::nullopt},
      {R"(["http://p:1"])", std::nullopt},  // settings that are no object hold no keys
      {R"({"networkProxy":"http://p:1")", std::nullopt},  // broken JSON reads as no settings
      {R"({"networkProxy":"\u200bhttp://p:1"})", "\u200bhttp://p:1"},  // U+200B is no White_Space
  };
  for (const auto& c : cases) {
    write_settings(c.settings);
    EXPECT_EQ(commands::configured_proxy_url(), c.expect) << c.settings;
  }
}

TEST_F(Proxy, ChildrenGetExactlyTheSixVariables) {
  write_settings(json{{"networkProxy", " 127.0.0.1:7890 "}});
  // Both functions must give the same environment, so they run through the same check.
  for (auto apply : {&commands::apply_proxy_env, &commands::apply_proxy_env_async}) {
    core::ProcessRequest proc;
    // The request already has both bypass variables. They must be replaced and not kept: an
    // inherited "*" would tell many programs to skip the proxy for each host.
    proc.env = {{"PATH", "/usr/bin"}, {"NO_PROXY", "corp.example"}, {"no_proxy", "*"}, {"ALL_PROXY", "socks5://x:1"}};
    apply(proc);
    // The whole environment is compared, so an extra variable would fail as well. ALL_PROXY is not
    // among the six and keeps its value.
    EXPECT_EQ(proc.env, (core::Environment{{"PATH", "/usr/bin"},
                                           {"ALL_PROXY", "socks5://x:1"},
                                           {"HTTP_PROXY", "127.0.0.1:7890"},  // no scheme added
                                           {"HTTPS_PROXY", "127.0.0.1:7890"},
                                           {"http_proxy", "127.0.0.1:7890"},
                                           {"https_proxy", "127.0.0.1:7890"},
                                           {"NO_PROXY", "localhost,127.0.0.1,::1"},
                                           {"no_proxy", "localhost,127.0.0.1,::1"}}));
  }
}

TEST_F(Proxy, WithoutAnAddressChildrenKeepTheirEnvironment) {
  // No setting, a blank address and a value of the wrong type all count as no address.
  for (const json& setting : {json::object(), json{{"networkProxy", {{"url", "  "}}}}, json{{"networkProxy", 1}}}) {
    write_settings(setting);
    core::ProcessRequest proc;
    proc.env = {{"PATH", "/usr/bin"}, {"http_proxy", "http://inherited:1"}, {"NO_PROXY", "corp.example"}};
    // Nothing may be added or removed, so the inherited http_proxy and NO_PROXY stay as they are.
    // The second function can work on the same request because the first left it unchanged.
    const auto before = proc.env;
    commands::apply_proxy_env(proc);
    EXPECT_EQ(proc.env, before) << setting.dump();
    commands::apply_proxy_env_async(proc);
    EXPECT_EQ(proc.env, before) << setting.dump();
  }
}

TEST(ProxyBypass, PrivateLocalAndLoopbackHostsGoDirect) {
  struct Case {
    const char* host;
    bool bypass;
  } cases[] = {
      {"", true},
      {"  ", true},
      {"localhost", true},
      {"LOCALHOST", true},
      {" localhost\t", true},
      {"printer.local", true},
      {"myhost.LOCAL", true},
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"10.1.2.3", true},
      {"192.168.1.10", true},
      {"172.16.0.5", true},
      {"172.31.255.1", true},
      {"169.254.1.1", true},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"fc00::1", true},
      {"FD12:3456::1", true},
      {"fe80::1", true},
      {"febf::1", true},  // the end of fe80::/10
      {"172.32.0.1", false},
      {"172.15.0.1", false},
      {"100.64.0.1", false},
      {"0.0.0.0", false},
      {"11.0.0.1", false},
      {"169.253.1.1", false},
      {"192.169.0.1", false},
      {"localhost.example", false},
      {"local", false},
      {"mylocal", false},
      {"example.com", false},
      {"fec0::1", false},
      {"::", false},
      {"::ffff:127.0.0.1", false},  // IPv4 in IPv6 form is not looked into
      {"::ffff:10.0.0.1", false},
      {"2001:db8::1", false},
      {"10.1.2", false},  // not an address
      {"010.1.2.3", false},
  };
  // The quotes in the message make blank hosts visible when a case fails.
  for (const auto& c : cases) EXPECT_EQ(commands::should_bypass_proxy_host(c.host), c.bypass) << "'" << c.host << "'";
}

// The builders against two recording proxies on loopback: A is the panel's setting, B stands in
// for a proxy in the panel's own environment.
class ProxyClients : public Proxy {
 protected:
  // The environment proxy is set before a test builds its client, so each test here starts with
  // HTTP_PROXY pointing at B. The direct server answers any path with the same text.
  void SetUp() override {
    direct_.server.Get("/.*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("direct", "text/plain");
    });
    direct_.start();
    env_.set("HTTP_PROXY", "http://" + env_proxy_.address());
  }
  // The body is enough, as it names whoever answered: "direct", "via-panel" or "via-env".
  std::string fetch(const core::HttpClient& c, const std::string& url) { return c.request({.url = url}).body; }

  LocalServer direct_;
  RecordingProxy panel_proxy_{"via-panel"};
  RecordingProxy env_proxy_{"via-env"};
};

TEST_F(ProxyClients, PanelProxyForOutsideHostsOnly) {
  write_settings(json{{"networkProxy", " " + panel_proxy_.address() + " "}});  // no scheme: plain HTTP
  auto c = commands::build_http_client_opt(5s, std::nullopt, true);
  const std::string port = std::to_string(direct_.port());

  // These hosts are just outside the bypass rules. They need not be reachable, since the proxy
  // answers in their place.
  for (const char* host : {"proxied.example", "172.32.0.1", "100.64.0.1", "11.0.0.1", "localhost.example"}) {
    EXPECT_EQ(fetch(c, std::string("http://") + host + "/p"), "via-panel") << host;
  }
  for (const std::string& url : {"http://127.0.0.1:" + port + "/", "http://localhost:" + port + "/",
                                 "http://LOCALHOST:" + port + "/"}) {
    EXPECT_EQ(fetch(c, url), "direct") << url;
  }
  // Five requests went to outside hosts. The three to loopback left no trace, so they did not pass
  // through the proxy at all.
  EXPECT_EQ(panel_proxy_.seen().size(), 5u);
  EXPECT_EQ(panel_proxy_.seen().front(), "GET http://proxied.example/p");
  EXPECT_TRUE(env_proxy_.seen().empty());  // the panel's proxy turns discovery off
}

TEST_F(ProxyClients, WithoutThePanelProxyTheEnvironmentDecides) {
  const std::string port = std::to_string(direct_.port());
  // Asked for but not configured, or configured but not asked for.
  write_settings(json{{"networkProxy", {{"url", "   "}}}});
  // A blank address counts as no panel proxy even though one is asked for, and HTTP_PROXY applies.
  EXPECT_EQ(fetch(commands::build_http_client_opt(5s, std::nullopt, true), "http://proxied.example/"), "via-env");
  write_settings(json{{"networkProxy", panel_proxy_.address()}});
  // The last argument is false, so the configured panel proxy is ignored. The bypass for local
  // hosts goes with it, and even the loopback address is sent to the environment's proxy.
  auto unproxied = commands::build_http_client_opt(5s, std::nullopt, false);
  EXPECT_EQ(fetch(unproxied, "http://proxied.example/"), "via-env");
  EXPECT_EQ(fetch(unproxied, "http://127.0.0.1:" + port + "/"), "via-env");  // no bypass rule of ours
  EXPECT_TRUE(panel_proxy_.seen().empty());
}

// Despite its name, build_http_client_no_proxy() does use the panel proxy when the setting is an
// object whose proxyModelRequests is the boolean true. In the other cases it leaves the choice to
// the environment and does not connect directly.
TEST_F(ProxyClients, ModelRequestsUseThePanelProxyOnlyWhenSwitchedOn) {
  struct Case {
    json setting;
    std::string expect;
  };
  const std::string a = panel_proxy_.address();
  const std::vector<Case> cases = {
      {json{{"url", a}, {"proxyModelRequests", true}}, "via-panel"},
      {json{{"url", a}, {"proxyModelRequests", false}}, "via-env"},
      {json{{"url", a}, {"proxyModelRequests", "true"}}, "via-env"},  // text is not the boolean
      {json{{"url", a}, {"proxyModelRequests", 1}}, "via-env"},
      {json{{"url", a}}, "via-env"},
      {json(a), "via-env"},  // the string form never proxies model requests
  };
  for (const auto& c : cases) {
    write_settings(json{{"networkProxy", c.setting}});
    auto client = commands::build_http_client_no_proxy(5s, "model-client/1");
    EXPECT_EQ(fetch(client, "http://provider.example/v1/models"), c.expect) << c.setting.dump();
  }
}

TEST_F(ProxyClients, AClientKeepsTheProxyItWasBuiltWith) {
  write_settings(json{{"networkProxy", {{"url", "http://" + panel_proxy_.address()}}}});
  // Built while the settings name A. The change below must not reach this client, so a caller has
  // to build a new one for new settings to take effect.
  auto old_client = commands::build_http_client_opt(5s, "ua", true);
  write_settings(json{{"networkProxy", {{"url", "http://" + env_proxy_.address()}}}});
  auto new_client = commands::build_http_client_opt(5s, "ua", true);
  EXPECT_EQ(fetch(old_client, "http://proxied.example/"), "via-panel");
  // "via-env" is merely the text of the second proxy. Its address is now the panel setting as well
  // as HTTP_PROXY, so this line shows that A is no longer used.
  EXPECT_EQ(fetch(new_client, "http://proxied.example/"), "via-env");
}

}  // namespace
