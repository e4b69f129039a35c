// Gateway connection diagnosis: each step's verdict and message over the files it reads, the
// network steps against loopback servers, and the whole result as the page receives it.
#include "commands/gateway/diagnose.hpp"

#include <gtest/gtest.h>

#include <future>

#include "commands/panel/panel.hpp"
#include "commands/register.hpp"
#include "core/fs.hpp"
#include "dispatch/dispatcher.hpp"
#include "tests/unit/support/local_http.hpp"
#include "tests/unit/support/panel_env.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::LocalServer;
using testing_support::PanelEnv;

// A port on 127.0.0.1 that nothing listens on: bound once, then released.
std::uint16_t closed_port() {
  // Taking a port that was free a moment ago avoids a fixed number that some service on the
  // machine might hold.
  LocalServer s;
  s.start();
  const int port = s.port();
  s.stop();
  return static_cast<std::uint16_t>(port);
}

class Diagnose : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commands::register_all_commands(); }

  // Writes below the OpenClaw directory and then ages the port cache, so that the next check takes
  // the port from the new openclaw.json and not one remembered from an earlier configuration.
  fs::path put(const fs::path& rel, std::string_view bytes) {
    auto p = env_.home.write(fs::path(".openclaw") / rel, bytes);
    commands::age_gateway_port_cache();
    return p;
  }
  fs::path dir() const { return env_.dot_openclaw(); }

  // The command as the page runs it: asynchronously, through the dispatcher.
  ordered_json run() {
    // The promise is shared with the callback because run() may give up after 30 seconds. A late
    // reply then still has a live promise to set, rather than a destroyed local.
    auto done = std::make_shared<std::promise<dispatch::Reply>>();
    auto reply = done->get_future();
    EXPECT_TRUE(dispatch::dispatch("diagnose_gateway_connection", dispatch::Payload{},
                                   [done](dispatch::Reply r) { done->set_value(std::move(r)); }));
    if (reply.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "no reply";
      return {};
    }
    auto r = reply.get();
    EXPECT_TRUE(r.ok) << r.error;
    // ordered_json keeps the keys in the order the command wrote them, which the tests of the
    // whole result compare.
    return r.value;
  }

  // Made anew for each test, so configuration, key, log and owner files start out absent.
  PanelEnv env_;
};

// ---- the configuration file, as three readers see it ---------------------------------------------

TEST_F(Diagnose, ConfigurationFileAsAuthModeConfigStepAndOriginsStepSeeIt) {
  // One file is judged by three readers that must agree on its state but word it differently, so
  // each case lists the expectation for all of them.
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no openclaw.json
    const char* auth_mode;
    bool config_ok;
    std::string config_message;  // a message ending in ": " is a prefix followed by a cause
    bool origins_ok;
    std::string origins_message;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "config_missing", false, "openclaw.json 不存在", false, "配置文件不可读"},
      {"not JSON", "{\"gateway\": {", "config_parse_error", false, "JSON 解析失败: ", false, "配置文件解析失败"},
      {"not UTF-8", "{\"gateway\":\"\xff\"}", "config_missing", false, "读取失败: stream did not contain valid UTF-8",
       false, "配置文件不可读"},
      {"no gateway section", R"({"agents":{}})", "none", false, "配置文件缺少 gateway 段", false,
       "未配置 allowedOrigins（autoPair 会自动修复）"},
      {"gateway null still counts as present", R"({"gateway":null})", "none", true, "配置文件有效，含 gateway 配置",
       false, "未配置 allowedOrigins（autoPair 会自动修复）"},
      {"origins not a list", R"({"gateway":{"controlUi":{"allowedOrigins":"*"}}})", "none", true,
       "配置文件有效，含 gateway 配置", false, "未配置 allowedOrigins（autoPair 会自动修复）"},
      {"empty origins, token", R"({"gateway":{"auth":{"token":"t"},"controlUi":{"allowedOrigins":[]}}})", "token", true,
       "配置文件有效，含 gateway 配置", false, "allowedOrigins 为空数组"},
      {"wildcard only, empty token and a password",
       R"({"gateway":{"auth":{"token":"","password":"p"},"controlUi":{"allowedOrigins":["*"]}}})", "password", true,
       "配置文件有效，含 gateway 配置", false, R"(allowedOrigins 缺少 Tavlin origin: ["*"])"},
      {"plain http form alone does not count, numeric token is no token",
       R"({"gateway":{"auth":{"token":5},"controlUi":{"allowedOrigins":["http://tavlin.localhost",3]}}})", "none", true,
       "配置文件有效，含 gateway 配置", false, R"(allowedOrigins 缺少 Tavlin origin: ["http://tavlin.localhost"])"},
      {"https form", R"({"gateway":{"auth":{},"controlUi":{"allowedOrigins":["*","https://tavlin.localhost"]}}})",
       "none", true, "配置文件有效，含 gateway 配置", true,
       R"(allowedOrigins 包含 Tavlin origin: ["*", "https://tavlin.localhost"])"},
      {"scheme form, quotes escaped",
       R"({"gateway":{"auth":{"password":"p","token":"t"},"controlUi":{"allowedOrigins":["a\"b","tavlin://localhost"]}}})",
       "token", true, "配置文件有效，含 gateway 配置", true,
       R"(allowedOrigins 包含 Tavlin origin: ["a\"b", "tavlin://localhost"])"},
  };
  auto matches = [](const std::string& got, const std::string& want) {
    // The size condition demands a cause after the prefix, so a message that stops at the colon
    // fails.
    return want.ends_with(": ") ? got.starts_with(want) && got.size() > want.size() : got == want;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Removed before each case because the case without a file must not see the one left by the
    // case before it.
    fs::remove(dir() / "openclaw.json", ec);
    if (c.file) put("openclaw.json", *c.file);

    const auto env = commands::collect_env();
    EXPECT_EQ(env.auth_mode, c.auth_mode);
    // Existence means only that the file is there. The file that is not UTF-8 therefore exists,
    // yet its auth mode is "config_missing", the same as for no file.
    EXPECT_EQ(env.config_exists, c.file.has_value());
    const auto config = commands::check_config();
    EXPECT_EQ(config.name, "config");
    EXPECT_EQ(config.ok, c.config_ok);
    EXPECT_TRUE(matches(config.message, c.config_message)) << config.message;
    const auto origins = commands::check_allowed_origins();
    EXPECT_EQ(origins.name, "allowed_origins");
    EXPECT_EQ(origins.ok, c.origins_ok);
    // Compared exactly, since this step gives no parse or read cause; that detail is left to the
    // config step.
    EXPECT_EQ(origins.message, c.origins_message);
  }
}

TEST_F(Diagnose, OriginsWrittenByPairingPassTheOriginsStep) {
  // Starts from a wildcard-only list, which the origins step rejects, so a pass afterwards can
  // come only from what pairing added. The step runs right after dispatch returns and so relies on
  // the file having been written by then.
  put("openclaw.json", R"({"gateway":{"controlUi":{"allowedOrigins":["*"]}}})");
  ASSERT_TRUE(dispatch::dispatch("auto_pair_device", dispatch::Payload{},
                                 [](dispatch::Reply r) { EXPECT_TRUE(r.ok) << r.error; }));
  const auto step = commands::check_allowed_origins();
  EXPECT_TRUE(step.ok) << step.message;
}

TEST_F(Diagnose, DeviceKeyStep) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool ok;
    std::string message;
  };
  // The step asks only whether both keys are present in an object: null values pass, and so does a
  // file without secretKey. An array holding the same two names does not.
  const std::vector<Case> cases = {
      {"no key file", std::nullopt, false, "设备密钥不存在（将在首次连接时自动生成）"},
      {"not JSON", "{\"deviceId\":", false, "设备密钥文件 JSON 无效"},
      {"both fields, values not looked at", R"({"deviceId":null,"publicKey":null})", true, "设备密钥有效"},
      {"public key missing", R"({"deviceId":"d","secretKey":"00"})", false, "设备密钥文件缺少必要字段"},
      {"not an object", R"(["deviceId","publicKey"])", false, "设备密钥文件缺少必要字段"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(dir() / "brisvonta-device-key.json", ec);
    if (c.file) put("brisvonta-device-key.json", *c.file);
    const auto step = commands::check_device_key();
    EXPECT_EQ(step.name, "device_key");
    EXPECT_EQ(step.ok, c.ok);
    EXPECT_EQ(step.message, c.message);
    // This flag follows the presence of the file alone, so it is true for the invalid files too.
    EXPECT_EQ(commands::collect_env().device_key_exists, c.file.has_value());
  }
  // The last case left a regular file behind, which has to go before a directory can take its
  // name. A directory is present but cannot be read as a file, which reaches the read failure.
  fs::remove(dir() / "brisvonta-device-key.json");
  fs::create_directories(dir() / "brisvonta-device-key.json");
  EXPECT_TRUE(commands::check_device_key().message.starts_with("读取失败: Is a directory"));
}

// ---- the error log -------------------------------------------------------------------------------

TEST_F(Diagnose, ErrorLogStepLooksForFatalWordsInTheLastKilobyteOnly) {
  // Longer than the 1024 bytes searched. In the early case the log has 12 + 1100 + 1 = 1113 bytes,
  // so the search starts at offset 89, well inside the filler, and the FATAL line at offset 0 is
  // not seen.
  const std::string filler(1100, 'x');
  struct Case {
    const char* name;
    std::optional<std::string> log;
    bool ok;
    std::string message;
  };
  const std::string early_fatal = "FATAL: boom\n" + filler + "\n";
  const std::string late_addr = filler + "\nError: listen EADDRINUSE: address already in use\n";
  const std::string late_config = filler + "\nConfig Invalid: gateway.port\n";
  // The byte counts in the messages are those of the whole log, not of the part searched. A
  // missing log and an empty one both pass but are told apart by their messages.
  const std::vector<Case> cases = {
      {"no log", std::nullopt, true, "无错误日志（正常）"},
      {"empty log", std::string(), true, "错误日志为空（正常）"},
      {"fatal more than a kilobyte before the end", early_fatal, true,
       fmt::format("错误日志存在但无致命错误 ({} bytes)", early_fatal.size())},
      {"address in use near the end, any case", late_addr, false,
       fmt::format("错误日志含关键错误 ({} bytes)", late_addr.size())},
      {"invalid configuration near the end", late_config, false,
       fmt::format("错误日志含关键错误 ({} bytes)", late_config.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(dir() / "logs/gateway.err.log", ec);
    if (c.log) put("logs/gateway.err.log", *c.log);
    const auto step = commands::check_error_log();
    EXPECT_EQ(step.name, "err_log");
    EXPECT_EQ(step.ok, c.ok);
    EXPECT_EQ(step.message, c.message);
  }
}

TEST_F(Diagnose, EnvironmentCarriesTheLogTailAndTheOwnerRecordAsStored) {
  // 2047 ASCII bytes after a three-byte character: the 2048-byte cut lands inside it.
  const std::string tail(2047, 'a');
  // The log has 6 + 3 + 2047 = 2056 bytes, so its last 2048 start at offset 8, the third byte of
  // the character that fills offsets 6 to 8.
  put("logs/gateway.err.log", "start\n中" + tail);
  const std::string owner = "{\n  \"pid\": 42,\n  \"note\": \"as stored\"\n}\n";
  put("gateway-owner.json", owner);

  auto env = commands::collect_env();
  // The one stray byte becomes a single U+FFFD, so the excerpt stays valid UTF-8 and can be put
  // into JSON. It is twice as long as the part the error log step searches.
  EXPECT_EQ(env.err_log_excerpt, "\xEF\xBF\xBD" + tail);
  // The owner record is passed on as raw text, with its spacing and final newline, and is not
  // parsed and written out again.
  EXPECT_EQ(env.gateway_owner, owner);
  EXPECT_EQ(env.openclaw_dir, dir().string());

  fs::remove(dir() / "gateway-owner.json");
  fs::remove(dir() / "logs/gateway.err.log");
  env = commands::collect_env();
  // A missing owner record is an absent value, whereas a missing log is just an empty excerpt.
  EXPECT_EQ(env.gateway_owner, std::nullopt);
  EXPECT_EQ(env.err_log_excerpt, "");
}

// ---- the network steps ---------------------------------------------------------------------------

TEST_F(Diagnose, NetworkStepsTellAnUnhealthyGatewayFromAClosedPort) {
  LocalServer gw;
  int status = 503;
  // The handler reads status by reference, so one server can play both the unhealthy and the
  // healthy gateway. The 1 MiB body shows that the verdict rests on the status and that no body
  // text gets into the message.
  gw.server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(std::string(1 << 20, 'x'), "text/plain");
  });
  gw.start();
  const auto port = static_cast<std::uint16_t>(gw.port());

  auto tcp = commands::check_tcp_port(port);
  EXPECT_EQ(tcp.name, "tcp_port");
  // The port step passes even though the gateway answers 503: it asks only for a connection, which
  // is what separates an unhealthy gateway from a stopped one.
  EXPECT_TRUE(tcp.ok);
  EXPECT_EQ(tcp.message, fmt::format("端口 {} 可达", port));
  auto http = commands::check_http_health(port);
  EXPECT_EQ(http.name, "http_health");
  EXPECT_FALSE(http.ok);
  EXPECT_EQ(http.message, "HTTP /health 返回 503 Service Unavailable");

  // Changed between two probes, when no request is being handled.
  status = 200;
  http = commands::check_http_health(port);
  EXPECT_TRUE(http.ok);
  EXPECT_EQ(http.message, "HTTP /health 返回 200 OK");

  const auto closed = closed_port();
  tcp = commands::check_tcp_port(closed);
  EXPECT_FALSE(tcp.ok);
  EXPECT_TRUE(tcp.message.starts_with(fmt::format("端口 {} 不可达: Connection refused", closed))) << tcp.message;
  http = commands::check_http_health(closed);
  EXPECT_FALSE(http.ok);
  // The wording of the cause is left to the HTTP client, so only its presence after the prefix is
  // checked.
  EXPECT_TRUE(http.message.starts_with("HTTP /health 请求失败: ")) << http.message;
  EXPECT_GT(http.message.size(), std::string("HTTP /health 请求失败: ").size());
}

TEST_F(Diagnose, HealthProbeNeverGoesThroughAProxy) {
  testing_support::ProxyEnvGuard guard;
  testing_support::RecordingProxy proxy("proxied");
  // The proxy is offered in both spellings of the environment variable and in the panel
  // configuration, so a probe that honoured just one of these sources would be caught.
  guard.set("http_proxy", "http://" + proxy.address());
  guard.set("HTTP_PROXY", "http://" + proxy.address());
  env_.home.write(fs::relative(commands::panel_config_path(), env_.home.path()),
                  json{{"networkProxy", "http://" + proxy.address()}}.dump());
  LocalServer gw;
  gw.server.Get("/health",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "text/plain"); });
  gw.start();

  EXPECT_TRUE(commands::check_http_health(static_cast<std::uint16_t>(gw.port())).ok);
  // The proxy could answer the probe itself, so a passing verdict is not enough; it must not have
  // seen a request at all.
  EXPECT_TRUE(proxy.seen().empty());
}

// ---- the whole command ---------------------------------------------------------------------------

TEST_F(Diagnose, HealthyGatewayPassesEveryStep) {
  LocalServer gw;
  gw.server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true,"status":"live"})", "application/json");
  });
  gw.start();
  // The server's own port goes into the configuration, which is how the command finds the gateway;
  // the test passes it no other way.
  put("openclaw.json", json{{"gateway",
                             {{"port", gw.port()},
                              {"auth", {{"token", "t"}}},
                              {"controlUi", {{"allowedOrigins", {"tavlin://localhost"}}}}}}}
                           .dump());
  put("brisvonta-device-key.json", R"({"deviceId":"d","publicKey":"p"})");
  put("gateway-owner.json", "owner");

  const ordered_json r = run();
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  // Order matters here: the page gets these keys in exactly this sequence.
  EXPECT_EQ(keys, (std::vector<std::string>{"steps", "env", "overallOk", "summary"}));

  std::vector<std::string> names;
  for (const auto& step : r["steps"]) {
    names.push_back(step["name"].get<std::string>());
    EXPECT_TRUE(step["ok"].get<bool>()) << step.dump();
    std::vector<std::string> step_keys;
    for (const auto& [k, v] : step.items()) step_keys.push_back(k);
    EXPECT_EQ(step_keys, (std::vector<std::string>{"name", "ok", "message", "durationMs"}));
    // A loopback step can take less than a millisecond, so zero is accepted; only the type is
    // fixed.
    EXPECT_TRUE(step["durationMs"].is_number_unsigned());
  }
  // The order in which the steps are reported, which is also the order of the failed names in the
  // summary.
  EXPECT_EQ(names, (std::vector<std::string>{"config", "device_key", "allowed_origins", "tcp_port", "http_health",
                                             "err_log"}));
  EXPECT_EQ(r["overallOk"], true);
  EXPECT_EQ(r["summary"], "所有检查项通过");
  // Comparing the dumps checks key order and value types along with the values. The missing log
  // appears as an empty string.
  EXPECT_EQ(r["env"].dump(), ordered_json({{"openclawDir", dir().string()},
                                           {"configExists", true},
                                           {"port", gw.port()},
                                           {"authMode", "token"},
                                           {"deviceKeyExists", true},
                                           {"gatewayOwner", "owner"},
                                           {"errLogExcerpt", ""}})
                                 .dump());
}

TEST_F(Diagnose, StoppedGatewayIsNamedInTheSummary) {
  put("openclaw.json",
      json{{"gateway", {{"port", closed_port()}, {"controlUi", {{"allowedOrigins", {"tavlin://x"}}}}}}}.dump());
  put("brisvonta-device-key.json", R"({"deviceId":"d","publicKey":"p"})");
  const ordered_json r = run();
  EXPECT_EQ(r["overallOk"], false);
  EXPECT_EQ(r["summary"], "以下检查未通过: tcp_port, http_health");
}

TEST_F(Diagnose, EverythingMissingStillRunsEveryStep) {
  const ordered_json r = run();
  // An early failure does not end the run: all six steps report even when the first three fail. A
  // hard assertion, because index 5 is read below.
  ASSERT_EQ(r["steps"].size(), 6u);
  // The port used when there is no configuration to name one.
  EXPECT_EQ(r["env"]["port"], 18789);
  EXPECT_EQ(r["env"]["authMode"], "config_missing");
  EXPECT_EQ(r["env"]["gatewayOwner"], nullptr);
  // Only the start of the summary is compared, because the network steps depend on whether
  // something on this machine listens on the default port.
  EXPECT_TRUE(r["summary"].get<std::string>().starts_with("以下检查未通过: config, device_key, allowed_origins"))
      << r["summary"];
  // The last step is the error log, and a missing log counts as normal.
  EXPECT_EQ(r["steps"][5]["ok"], true);
  EXPECT_FALSE(fs::exists(dir() / "brisvonta-device-key.json")) << "the diagnosis creates nothing";
  EXPECT_FALSE(fs::exists(dir() / "openclaw.json"));
}

}  // namespace
