// configure_hermes, hermes_read_config, hermes_update_model and hermes_fetch_models through the
// dispatcher, against a Hermes home of their own and a loopback stand-in for a provider's API.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "commands/hermes/config.hpp"
#include "core/fs.hpp"
#include "tests/unit/hermes/gateway_child.hpp"
#include "tests/unit/hermes/hermes_env.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/local_http.hpp"

namespace {

using hermes_testing::HermesEnv;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::error_code ec;
  return core::read_file(p, ec).value_or("<missing>");
}

// The framework builds a new fixture for each test, so files written by one test are not carried
// into the next through env.
class HermesConfigure : public testing_support::CommandTest<json> {
 protected:
  HermesEnv env;
  testing_support::ProxyEnvGuard no_proxy;
  fs::path config() const { return env.hermes_home() / "config.yaml"; }
  fs::path dotenv() const { return env.hermes_home() / ".env"; }
  // Tests compare with the value the program itself provides instead of a fixed string.
  std::string key() const { return hermes::provisioned_api_server_key(); }
  void SetUp() override {
    // Nothing listens here, so no configuration restarts anything.
    env.search().write_settings(json{{"hermes", {{"gatewayUrl", "http://127.0.0.1:" + std::to_string(hermes_testing::free_port())}}}}.dump());
  }
};

TEST_F(HermesConfigure, FreshHomeAnthropic) {
  // With the home gone, the command has to create the directory and its subdirectories before it
  // can save anything.
  fs::remove_all(env.hermes_home());
  // A null model selects the provider's default, and a null base URL leaves base_url out of the
  // file.
  EXPECT_EQ(ok_async("configure_hermes", {{"provider", "anthropic"}, {"apiKey", "sk-ant"}, {"model", nullptr}, {"baseUrl", nullptr}}),
            "配置已保存");
  EXPECT_EQ(slurp(config()), hermes::fresh_config_yaml("claude-sonnet-4-20250514", std::nullopt));
  EXPECT_EQ(slurp(config()).find("base_url"), std::string::npos);
  EXPECT_EQ(slurp(dotenv()), "ANTHROPIC_API_KEY=sk-ant\nGATEWAY_ALLOW_ALL_USERS=true\nAPI_SERVER_KEY=" + key() + "\n");
  struct stat st{};
  ASSERT_EQ(::stat(dotenv().c_str(), &st), 0);
  // The file holds API keys, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* sub : {"cron", "sessions", "logs", "memories", "skills", "pairing", "hooks", "image_cache", "audio_cache"}) {
    EXPECT_TRUE(fs::is_directory(env.hermes_home() / sub)) << sub;
  }
}

TEST_F(HermesConfigure, ProviderVariantsAndMerge) {
  // Starts with the looser mode 0644 to show that merging into an existing file tightens it to
  // 0600 instead of keeping what was there.
  env.write(dotenv(), "# mine\nKEEP=1\nOPENAI_API_KEY=old\nAPI_SERVER_KEY=stale\n", 0644);
  env.write(config(), "model:\n  default: old\n  provider: custom\nterminal:\n  backend: local\n");
  ok_async("configure_hermes", {{"provider", "moonshot"}, {"apiKey", "k1"}, {"model", "kimi-k2"},
                                {"baseUrl", "https://api.moonshot.cn/v1"}});
  const std::string yaml = slurp(config());
  EXPECT_NE(yaml.find("  default: kimi-k2\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("  base_url: https://api.moonshot.cn/v1\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("terminal:\n  backend: local\n"), std::string::npos) << yaml;
  // The old OpenAI key and the stale server key are dropped, the comment and KEEP stay, and the
  // new pairs follow. With this provider and address the key is stored as KIMI_CN_API_KEY, while
  // the URL goes to config.yaml alone.
  EXPECT_EQ(slurp(dotenv()), "# mine\nKEEP=1\nKIMI_CN_API_KEY=k1\nGATEWAY_ALLOW_ALL_USERS=true\nAPI_SERVER_KEY=" + key() + "\n");
  struct stat st{};
  ASSERT_EQ(::stat(dotenv().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Runs over the result of the first call, so it also shows that switching providers removes the
  // previous provider's key. The custom provider falls back to gpt-4o and writes its URL to .env
  // after the server key.
  ok_async("configure_hermes", {{"provider", "custom"}, {"apiKey", "k2"}, {"model", nullptr}, {"baseUrl", "http://10.0.0.5:8000/v1"}});
  EXPECT_NE(slurp(config()).find("  default: gpt-4o\n"), std::string::npos);
  EXPECT_EQ(slurp(dotenv()), "# mine\nKEEP=1\nOPENAI_API_KEY=k2\nGATEWAY_ALLOW_ALL_USERS=true\nAPI_SERVER_KEY=" + key() +
                                 "\nOPENAI_BASE_URL=http://10.0.0.5:8000/v1\n");
}

TEST_F(HermesConfigure, LineBreaksRefusedBeforeAnyWrite) {
  env.write(config(), "model:\n  default: keep\n");
  struct Case {
    const char* key;
    std::string value;
  } cases[] = {{"apiKey", "a\nEVIL=1"}, {"model", "m\r"}, {"baseUrl", std::string("http://x\0y", 10)}};
  for (const auto& c : cases) {
    // One argument is bad at a time and the rest are valid, so the error must name the right one.
    json args = {{"provider", "openai"}, {"apiKey", "k"}, {"model", nullptr}, {"baseUrl", nullptr}};
    args[c.key] = c.value;
    EXPECT_EQ(error_async("configure_hermes", args), std::string("参数 ") + c.key + " 不能包含换行符或空字符");
  }
  EXPECT_EQ(slurp(config()), "model:\n  default: keep\n");
  EXPECT_FALSE(fs::exists(dotenv()));
}

TEST_F(HermesConfigure, ReadConfig) {
  // A missing config is a normal answer with empty strings, not an error. The whole object is
  // compared, which also fixes the set of keys.
  json empty = ok_async("hermes_read_config");
  EXPECT_EQ(empty, (json{{"model", ""}, {"model_raw", ""}, {"base_url", ""}, {"provider", ""}, {"api_key", ""}, {"config_exists", false}}));

  struct Case {
    const char* yaml;
    const char* dotenv;
    // Only the prefix up to the first slash is cut from model, so a/b/c becomes b/c, while
    // model_raw keeps the full text. Without a provider line, the openrouter.ai address decides
    // the provider, and its own key is preferred to the OpenAI one. A provider name is trimmed and
    // lowercased, and the unknown "myown" falls back to OPENAI_API_KEY.
    json expected;  // the keys checked
  } cases[] = {
      {"model:\n  default: \"anthropic/claude-sonnet-4-20250514\"\n  provider: anthropic\n", "ANTHROPIC_API_KEY=ak\n",
       {{"model", "claude-sonnet-4-20250514"}, {"model_raw", "anthropic/claude-sonnet-4-20250514"}, {"provider", "anthropic"}, {"api_key", "ak"}}},
      {"model:\n  default: a/b/c\n", "", {{"model", "b/c"}, {"model_raw", "a/b/c"}}},
      {"model:\n  default: m\n  other: x\n  base_url: https://ignored.example/v1\n", "OPENAI_BASE_URL=https://from-env.example/v1\n",
       {{"base_url", "https://from-env.example/v1"}}},
      {"model:\n  default: m\n  base_url: https://openrouter.ai/api/v1\n", "OPENROUTER_API_KEY=ork\nOPENAI_API_KEY=oak\n",
       {{"provider", "openrouter"}, {"api_key", "ork"}}},
      {"model:\n  default: m\n  provider: \"  MyOwn \"\n", "OPENAI_API_KEY=catch\n", {{"provider", "myown"}, {"api_key", "catch"}}},
      {"model: gpt-4o-mini\n", "", {{"model", "gpt-4o-mini"}, {"config_exists", true}}},
  };
  for (const auto& c : cases) {
    // Both files are rewritten for every row so that no value from the row before can leak in.
    env.write(config(), c.yaml);
    env.write(dotenv(), c.dotenv);
    json got = ok_async("hermes_read_config");
    for (const auto& [k, v] : c.expected.items()) EXPECT_EQ(got[k], v) << c.yaml << " key " << k;
  }
}

TEST_F(HermesConfigure, UpdateModel) {
  // Switching the model needs an existing file; this command reports the failed read.
  EXPECT_EQ(error_async("hermes_update_model", {{"model", "x"}}).rfind("读取 config.yaml 失败: ", 0), 0u);
  env.write(config(), "model:\n\tdefault: old\n  provider: openai\nother:\n  default: keep\n");
  EXPECT_EQ(ok_async("hermes_update_model", {{"model", "new-model"}}), "模型已切换为 new-model");
  // Only the default under model changes; the key of the same name under other keeps its value.
  EXPECT_EQ(slurp(config()), "model:\n default: new-model\n  provider: openai\nother:\n  default: keep");
  // A model block without a default is refused, and the file is left as it was.
  env.write(config(), "model:\n  provider: openai\n");
  EXPECT_EQ(error_async("hermes_update_model", {{"model", "x"}}), "config.yaml 中未找到 model.default 字段");
  EXPECT_EQ(slurp(config()), "model:\n  provider: openai\n");
  EXPECT_EQ(error_async("hermes_update_model", {{"model", "x\ny: 1"}}), "参数 model 不能包含换行符或空字符");
}

// A provider's API on loopback: records each request and answers with the canned reply.
class FakeModels {
 public:
  FakeModels() {
    // This handler runs before routing and reports the request as handled, so any path gets the
    // canned reply and no routes need registering.
    srv_.server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      // The target includes the query string, which is how the test can see a key sent in the URL.
      seen_.push_back(req.target);
      headers_ = req.headers;
      res.status = status_;
      res.set_content(body_, "application/json");
      return httplib::Server::HandlerResponse::Handled;
    });
    // Started after the handler is in place, so the first request already finds it.
    srv_.start();
  }
  void answer(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string base() const { return srv_.url(""); }
  std::string last_target() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_.empty() ? "" : seen_.back();
  }
  std::string header(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = headers_.find(name);
    return it == headers_.end() ? "<none>" : it->second;
  }

 private:
  testing_support::LocalServer srv_;
  std::mutex mu_;
  std::vector<std::string> seen_;
  httplib::Headers headers_;
  int status_ = 200;
  std::string body_;
};

TEST_F(HermesConfigure, FetchModelsRequests) {
  FakeModels api;
  // The entry without an id and the one whose id is a number are skipped. The rest is sorted and
  // duplicates stay: zeta, alpha, alpha becomes alpha, alpha, zeta.
  api.answer(200, R"({"data":[{"id":"zeta"},{"id":"alpha"},{"name":"no-id"},{"id":7},{"id":"alpha"}]})");
  struct Case {
    std::string base;
    // Held as JSON so that a row can pass null, which is treated like the OpenAI type and sends a
    // bearer key.
    json type;
    // A trailing slash and a known endpoint ending are cut before the models path is added. The
    // Anthropic type also inserts /v1 when it is absent: /anthropic becomes /anthropic/v1/models,
    // but /v1/messages becomes /v1/models.
    std::string target;
  } cases[] = {
      {api.base() + "/v1/chat/completions/", "openai-completions", "/v1/models"},
      {api.base() + "/v1/models", nullptr, "/v1/models"},
      {api.base() + "/anthropic", "anthropic-messages", "/anthropic/v1/models"},
      {api.base() + "/v1/messages", "anthropic-messages", "/v1/models"},
  };
  for (const auto& c : cases) {
    json got = ok_async("hermes_fetch_models", {{"baseUrl", c.base}, {"apiKey", "sk-1"}, {"apiType", c.type}});
    EXPECT_EQ(api.last_target(), c.target) << c.base;
    if (c.type == "anthropic-messages") {
      EXPECT_EQ(api.header("x-api-key"), "sk-1");
      EXPECT_EQ(api.header("anthropic-version"), "2023-06-01");
      EXPECT_EQ(api.header("Authorization"), "<none>");
    } else {
      EXPECT_EQ(api.header("Authorization"), "Bearer sk-1");
      EXPECT_EQ(got, (json{"alpha", "alpha", "zeta"}));
    }
  }

  // Gemini entries are read by name, not id, so the last one is skipped. The "models/" prefix is
  // removed repeatedly, which turns "models/models/nested" into "nested".
  api.answer(200, R"({"models":[{"name":"models/gemini-pro"},{"name":"models/models/nested"},{"name":"plain"},{"id":"x"}]})");
  json got = ok_async("hermes_fetch_models", {{"baseUrl", api.base() + "/v1beta/"}, {"apiKey", "gk"}, {"apiType", "google-gemini"}});
  EXPECT_EQ(got, (json{"gemini-pro", "nested", "plain"}));
  EXPECT_EQ(api.last_target(), "/v1beta/models?key=gk");
  EXPECT_EQ(api.header("Authorization"), "<none>");
}

TEST_F(HermesConfigure, FetchModelsFailures) {
  FakeModels api;
  // 199 ASCII bytes, then a three-byte character across the limit.
  api.answer(401, std::string(199, 'e') + "\xE4\xB8\xAD" + "tail");
  // A cut at 200 bytes would keep one byte of the three-byte character and leave invalid UTF-8, so
  // the whole character is dropped and 199 bytes remain.
  EXPECT_EQ(error_async("hermes_fetch_models", {{"baseUrl", api.base()}, {"apiKey", "k"}, {"apiType", nullptr}}),
            "HTTP 401: " + std::string(199, 'e'));
  api.answer(200, "<html>");
  EXPECT_EQ(error_async("hermes_fetch_models", {{"baseUrl", api.base()}, {"apiKey", "k"}, {"apiType", nullptr}}).rfind("JSON 解析失败: ", 0), 0u);
  // Valid JSON without a usable array gives an empty list, while text that is not JSON is an
  // error.
  api.answer(200, R"({"data":"nope"})");
  EXPECT_EQ(ok_async("hermes_fetch_models", {{"baseUrl", api.base()}, {"apiKey", "k"}, {"apiType", nullptr}}), json::array());

  const std::string dead = "http://127.0.0.1:" + std::to_string(hermes_testing::free_port());
  std::string err = error_async("hermes_fetch_models", {{"baseUrl", dead}, {"apiKey", "secret-gem-key"}, {"apiType", "google-gemini"}});
  EXPECT_EQ(err.rfind("请求失败: ", 0), 0u) << err;
  // The Gemini key travels in the URL, so an error message that quoted the URL would reveal it.
  EXPECT_EQ(err.find("secret-gem-key"), std::string::npos) << err;
}

}  // namespace
