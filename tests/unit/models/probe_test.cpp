// `list_remote_models` and `test_model` through the dispatcher against the fake model provider
// (tests/fakes/provider): what goes out per dialect, what comes back, every failure text, the
// time limits and the proxy choice for model traffic.
#include "commands/models/probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/unit/models/fake_provider.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/local_http.hpp"
#include "tests/unit/support/panel_env.hpp"

namespace {
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::FakeProvider;
using testing_support::LocalServer;
using testing_support::RecordingProxy;

const std::string kReply = "Hello from the fake provider";
const std::string kAnswered = "（模型已响应）";
const std::string kEmptyList = "该服务商返回了空的模型列表，可能不支持 /models 接口";

std::string warning(const std::string& status) {
  return "⚠ 连接正常（API 返回 " + status + "，部分模型对简单测试不兼容，不影响实际使用）";
}

class ModelProbe : public testing_support::CommandTest<json> {
 protected:
  static void SetUpTestSuite() {
    CommandTest::SetUpTestSuite();
    fake_ = new FakeProvider();
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override { fake_->clear(); }
  void TearDown() override { commands::set_model_probe_timings_for_tests({}); }

  static json args(const std::string& base, const std::string& key, const json& type,
                   const std::string& model = "") {
    json a = {{"baseUrl", base}, {"apiKey", key}};
    if (!type.is_null()) a["apiType"] = type;
    if (!model.empty()) a["modelId"] = model;
    return a;
  }
  // A reply with its value as plain json, comparable with the tables' values.
  struct Outcome {
    bool ok;
    json value;
    std::string error;
  };
  Outcome outcome(const dispatch::Reply& r) { return {r.ok, json::parse(r.value.dump()), r.error}; }
  Outcome list(const std::string& base, const std::string& key = "k", const json& type = nullptr) {
    return outcome(call_async("list_remote_models", args(base, key, type)));
  }
  Outcome test(const std::string& base, const std::string& model, const std::string& key = "k",
               const json& type = nullptr) {
    return outcome(call_async("test_model", args(base, key, type, model)));
  }

  void write_settings(const std::string& text) const {
    auto path = commands::panel_config_path();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  testing_support::PanelEnv env_;
  testing_support::ProxyEnvGuard proxies_;
  static FakeProvider* fake_;
};
FakeProvider* ModelProbe::fake_ = nullptr;

TEST_F(ModelProbe, RequestsPerDialect) {
  struct Case {
    const char* what;
    bool is_test;
    std::string base_path, key;
    json type;
    std::string model;
    std::string want_path;
    json want_query, want_headers;
    std::vector<std::string> absent_headers;
    json want_body;
  };
  const json hi = json::array({{{"role", "user"}, {"content", "Hi"}}});
  const Case cases[] = {
      {"openai list", false, "/v1/", "k-1", "openai-completions", "", "/v1/models", json::object(),
       {{"authorization", "Bearer k-1"}}, {"x-api-key", "anthropic-version"}, nullptr},
      {"openai list, empty key, no type", false, "/v1", "", nullptr, "", "/v1/models", json::object(),
       json::object(), {"authorization", "x-api-key"}, nullptr},
      {"ollama test", true, "/v1/chat/completions", "k-2", "ollama", "fake-chat", "/v1/chat/completions",
       json::object(), {{"authorization", "Bearer k-2"}, {"content-type", "application/json"}}, {"x-api-key"},
       {{"model", "fake-chat"}, {"messages", hi}, {"max_tokens", 16}, {"stream", false}}},
      {"responses type spoken as chat completions", true, "/v1/responses", "", "openai-responses", "m",
       "/v1/chat/completions", json::object(), json::object(), {"authorization"},
       {{"model", "m"}, {"messages", hi}, {"max_tokens", 16}, {"stream", false}}},
      {"anthropic list", false, "", "sk-ant-1", "anthropic", "", "/v1/models", json::object(),
       {{"anthropic-version", "2023-06-01"}, {"x-api-key", "sk-ant-1"}}, {"authorization"}, nullptr},
      {"anthropic test, empty key", true, "/v1/messages", "", "anthropic-messages", "claude-fake-haiku",
       "/v1/messages", json::object(), {{"anthropic-version", "2023-06-01"}}, {"authorization", "x-api-key"},
       {{"model", "claude-fake-haiku"}, {"messages", hi}, {"max_tokens", 16}}},
      {"kimi key prefix", false, "/v1", "sk-kimi-s3cret", "anthropic-messages", "", "/v1/models", json::object(),
       {{"anthropic-version", "2023-06-01"}, {"authorization", "Bearer sk-kimi-s3cret"}}, {"x-api-key"}, nullptr},
      {"kimi domain", true, "/kimi.com/coding", "plain-key", " anthropic ", "kimi-model",
       "/kimi.com/coding/v1/messages", json::object(), {{"authorization", "Bearer plain-key"}}, {"x-api-key"},
       {{"model", "kimi-model"}, {"messages", hi}, {"max_tokens", 16}}},
      {"capitalised Anthropic is OpenAI", false, "", "k-3", "Anthropic", "", "/models", json::object(),
       {{"authorization", "Bearer k-3"}}, {"x-api-key", "anthropic-version"}, nullptr},
      {"gemini list", false, "/v1beta/models", "g-key", "google-gemini", "", "/v1beta/models", {{"key", "g-key"}},
       json::object(), {"authorization", "x-api-key", "anthropic-version"}, nullptr},
      {"gemini list, empty key", false, "/v1beta", "", "google-gemini", "", "/v1beta/models", {{"key", ""}},
       json::object(), {"authorization"}, nullptr},
      {"gemini test", true, "/v1beta", "g-key", "google-gemini", "gemini-fake-pro",
       "/v1beta/models/gemini-fake-pro:generateContent", {{"key", "g-key"}}, {{"content-type", "application/json"}},
       {"authorization", "x-api-key"},
       {{"contents", json::array({{{"role", "user"}, {"parts", json::array({{{"text", "Hi"}}})}}})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_->clear();
    auto r = c.is_test ? test(fake_->url(c.base_path), c.model, c.key, c.type)
                       : list(fake_->url(c.base_path), c.key, c.type);
    ASSERT_TRUE(r.ok) << r.error;
    auto rec = fake_->only_record();
    EXPECT_EQ(rec["method"], c.is_test ? "POST" : "GET");
    EXPECT_EQ(rec["path"], c.want_path);
    EXPECT_EQ(rec["query"], c.want_query);
    for (const auto& [name, value] : c.want_headers.items()) EXPECT_EQ(rec["headers"].value(name, "<none>"), value) << name;
    for (const auto& name : c.absent_headers) EXPECT_FALSE(rec["headers"].contains(name)) << name;
    EXPECT_FALSE(rec["headers"].contains("user-agent")) << "no user agent of its own";
    if (c.is_test) {
      EXPECT_EQ(json::parse(rec["body"].get<std::string>()), c.want_body);
    } else {
      EXPECT_EQ(rec["body"], "");
    }
  }
}

TEST_F(ModelProbe, GeminiEscapesKeyAndModelIdInTheUrl) {
  const std::string key = "a&b=c#d/e? f";
  ASSERT_TRUE(list(fake_->url("/v1beta"), key, "google-gemini").ok);
  auto rec = fake_->only_record();
  EXPECT_EQ(rec["path"], "/v1beta/models");
  EXPECT_EQ(rec["rawQuery"], "key=a%26b%3Dc%23d%2Fe%3F%20f");
  EXPECT_EQ(rec["query"], json::object({{"key", key}}));

  fake_->clear();
  auto r = test(fake_->url("/v1beta"), "tuned/x y:1", key, "google-gemini");
  ASSERT_TRUE(r.ok) << r.error;
  rec = fake_->only_record();
  EXPECT_EQ(rec["path"], "/v1beta/models/tuned%2Fx%20y%3A1:generateContent");
  EXPECT_EQ(rec["query"], json::object({{"key", key}}));
}

TEST_F(ModelProbe, ModelListsSortedAndCleaned) {
  struct Case {
    std::string base_path;
    json type, want;
  };
  const Case cases[] = {
      {"/v1", "openai-completions", {"fake-chat", "fake-reasoning", "fake-think"}},
      {"", "anthropic", {"claude-fake-haiku", "claude-fake-sonnet"}},
      {"/v1beta", "google-gemini", {"gemini-fake-flash", "gemini-fake-pro"}},
      // Entries without a text id are skipped, byte order puts capitals first, duplicates stay.
      {"/odd/v1", nullptr, {"Alpha", "alpha", "zeta", "zeta"}},
      {"/odd", "anthropic-messages", {"claude-a", "claude-b"}},
      {"/odd/v1beta", "google-gemini", {"fake-nested", "plain-name"}},
  };
  for (const auto& c : cases) {
    auto r = list(fake_->url(c.base_path), "k", c.type);
    ASSERT_TRUE(r.ok) << c.base_path << ": " << r.error;
    EXPECT_EQ(r.value, c.want) << c.base_path;
  }
}

TEST_F(ModelProbe, TestReplies) {
  struct Case {
    std::string base_path;
    json type;
    std::string model, want;
  };
  const Case cases[] = {
      {"/v1", nullptr, "fake-chat", kReply},
      {"/v1", "openai-completions", "fake-think", kReply},
      {"/v1", "ollama", "fake-unclosed", kReply},
      {"/v1", nullptr, "fake-reasoning", "[reasoning] Thinking about the greeting."},
      {"", "anthropic", "claude-split", kReply},
      {"", "anthropic", "claude-think", kReply},
      {"", "anthropic", "claude-reasoning", kAnswered},
      {"/v1beta", "google-gemini", "gemini-fake-pro", kReply},
      {"/v1beta", "google-gemini", "gemini-think", kReply},
      {"/empty/v1", nullptr, "fake-chat", kAnswered},
      {"/empty", "anthropic", "claude-fake-haiku", kAnswered},
      {"/empty/v1beta", "google-gemini", "gemini-fake-pro", kAnswered},
      {"/notjson/v1", nullptr, "fake-chat", kAnswered},
  };
  for (const auto& c : cases) {
    auto r = test(fake_->url(c.base_path), c.model, "k", c.type);
    ASSERT_TRUE(r.ok) << c.base_path << " " << c.model << ": " << r.error;
    EXPECT_EQ(r.value, c.want) << c.base_path << " " << c.model;
  }
}

TEST_F(ModelProbe, StatusFailureTable) {
  struct Case {
    bool is_test;
    std::string base_path;
    json type;
    bool ok;
    std::string text;
  };
  const std::string failed = "获取模型列表失败: ";
  const Case cases[] = {
      {false, "/status-401/v1", nullptr, false, failed + "fake provider says 401"},
      {false, "/status-401", "anthropic", false, failed + "fake provider says 401"},
      {false, "/status-403-message/v1beta", "google-gemini", false, failed + "fake provider says 403"},
      {false, "/status-403-text/v1", nullptr, false, failed + "HTTP 403 Forbidden"},
      {false, "/status-404/v1", nullptr, false, failed + "fake provider says 404"},
      {false, "/status-500-text/v1", nullptr, false, failed + "HTTP 500 Internal Server Error"},
      {false, "/empty/v1", nullptr, false, kEmptyList},
      {false, "/empty", "anthropic", false, kEmptyList},
      {false, "/empty/v1beta", "google-gemini", false, kEmptyList},
      {false, "/notjson/v1", nullptr, false, kEmptyList},
      {true, "/status-401/v1", nullptr, false, "fake provider says 401"},
      {true, "/status-403-text", "anthropic", false, "HTTP 403 Forbidden"},
      {true, "/status-403/v1beta", "google-gemini", false, "fake provider says 403"},
      {true, "/status-404/v1", nullptr, true, warning("404 Not Found")},
      {true, "/status-404-text/v1beta", "google-gemini", true, warning("404 Not Found")},
      {true, "/status-400", "anthropic", true, warning("400 Bad Request")},
      {true, "/status-500-text/v1", nullptr, true, warning("500 Internal Server Error")},
      {true, "/status-599-text/v1", nullptr, true, warning("599 <unknown status code>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.is_test ? "test " : "list ") + c.base_path);
    auto r = c.is_test ? test(fake_->url(c.base_path), "fake-chat", "k", c.type) : list(fake_->url(c.base_path), "k", c.type);
    ASSERT_EQ(r.ok, c.ok) << r.error << r.value.dump();
    EXPECT_EQ(c.ok ? r.value.get<std::string>() : r.error, c.text);
  }
}

TEST_F(ModelProbe, SendFailures) {
  int closed_port;
  {
    LocalServer s;
    s.start();
    closed_port = s.port();
  }
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port) + "/v1";
  auto r = list(closed);
  EXPECT_THAT(r.error, StartsWith("连接失败，请检查接口地址是否正确: "));
  EXPECT_THAT(r.error, HasSubstr("connection refused"));
  r = test(closed, "m");
  EXPECT_THAT(r.error, StartsWith("连接失败: "));
  EXPECT_THAT(r.error, HasSubstr("connection refused"));

  r = list("ftp://provider.example.test/v1");
  EXPECT_EQ(r.error, "请求失败: invalid URL: ftp://provider.example.test/v1/models");
  r = test("provider without scheme", "m");
  EXPECT_THAT(r.error, StartsWith("请求失败: invalid URL: "));
}

TEST_F(ModelProbe, KeyWithLineBreaksNeverShapesTheRequest) {
  const std::string keys[] = {"k\r\nX-Injected: yes", "k\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n",
                              "k\nX-Injected: yes", std::string("k\0X", 3)};
  for (const auto& key : keys) {
    for (const char* type : {"openai-completions", "anthropic-messages"}) {
      for (bool is_test : {false, true}) {
        SCOPED_TRACE(std::string(type) + (is_test ? " test " : " list ") + json(key).dump());
        auto r = is_test ? test(fake_->url("/v1"), "fake-chat", key, type) : list(fake_->url("/v1"), key, type);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error, "请求失败: 请求头包含非法字符");
      }
    }
  }
  EXPECT_EQ(fake_->records(), json::array());
}

TEST_F(ModelProbe, GeminiKeyStaysOutOfEveryFailureText) {
  const std::string key = "gem-s3cret-4711";
  commands::set_model_probe_timings_for_tests({300ms, 300ms});
  int closed_port;
  {
    LocalServer s;
    s.start();
    closed_port = s.port();
  }
  const std::string bases[] = {"ftp://provider.example.test/v1beta", "no scheme/v1beta",
                               "http://127.0.0.1:" + std::to_string(closed_port) + "/v1beta",
                               fake_->url("/slow-3000/v1beta"), fake_->url("/status-401-text/v1beta")};
  for (const auto& base : bases) {
    for (bool is_test : {false, true}) {
      auto r = is_test ? test(base, "gemini-fake-pro", key, "google-gemini") : list(base, key, "google-gemini");
      ASSERT_FALSE(r.ok) << base;
      EXPECT_THAT(r.error, Not(HasSubstr("s3cret"))) << base;
    }
  }
  EXPECT_THAT(list("ftp://provider.example.test/v1beta", key, "google-gemini").error, HasSubstr("key=***"));
}

TEST_F(ModelProbe, TimeLimits) {
  const commands::ModelProbeTimings production;
  EXPECT_EQ(production.list, 15s);
  EXPECT_EQ(production.test, 30s);

  commands::set_model_probe_timings_for_tests({300ms, 400ms});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(list(fake_->url("/slow-5000/v1")).error, "请求超时 (0.3s)，该服务商可能不支持模型列表接口");
  EXPECT_EQ(test(fake_->url("/slow-5000"), "m", "k", "anthropic").error, "请求超时 (0.4s)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // A slow answer within the limit is an answer.
  commands::set_model_probe_timings_for_tests({2s, 2s});
  auto r = test(fake_->url("/slow-200/v1"), "fake-chat");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, kReply);
}

TEST_F(ModelProbe, ConfiguredProxyOnlyWhenModelRequestsAreProxied) {
  struct Case {
    const char* settings;  // "@" stands for the configured proxy's address
    bool via_configured;
  };
  const Case cases[] = {
      {R"({"networkProxy":{"url":"http://@","proxyModelRequests":true}})", true},
      {R"({"networkProxy":{"url":" @ ","proxyModelRequests":true}})", true},
      {R"({"networkProxy":{"url":"http://@","proxyModelRequests":false}})", false},
      {R"({"networkProxy":{"url":"http://@"}})", false},
      {R"({"networkProxy":{"url":"http://@","proxyModelRequests":"true"}})", false},
      {R"({"networkProxy":"http://@"})", false},
      {R"({"networkProxy":{"url":"http://@","proxyModelRequests":true},)", false},  // unreadable settings
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    RecordingProxy configured(R"({"data":[{"id":"via-configured"}]})");
    RecordingProxy environment(R"({"data":[{"id":"via-environment"}]})");
    std::string settings = c.settings;
    settings.replace(settings.find('@'), 1, configured.address());
    write_settings(settings);
    // Without the configured proxy the client takes the environment's, as every outside request does.
    proxies_.set("http_proxy", "http://" + environment.address());

    auto r = list("http://provider.example.test/v1");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, json::array({c.via_configured ? "via-configured" : "via-environment"}));
    auto t = test("http://provider.example.test/v1", "m");
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.value, kAnswered);

    const std::vector<std::string> sent = {"GET http://provider.example.test/v1/models",
                                           "POST http://provider.example.test/v1/chat/completions"};
    EXPECT_EQ(configured.seen(), c.via_configured ? sent : std::vector<std::string>{});
    EXPECT_EQ(environment.seen(), c.via_configured ? std::vector<std::string>{} : sent);
  }
}

TEST_F(ModelProbe, LoopbackProviderBypassesTheConfiguredProxy) {
  RecordingProxy configured(R"({"data":[{"id":"via-configured"}]})");
  write_settings(R"({"networkProxy":{"url":"http://)" + configured.address() + R"(","proxyModelRequests":true}})");
  auto r = list(fake_->url("/v1"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, json::array({"fake-chat", "fake-reasoning", "fake-think"}));
  EXPECT_TRUE(configured.seen().empty());
}

}  // namespace
