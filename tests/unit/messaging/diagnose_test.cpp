// QQ channel diagnosis: six checks and three hints whatever fails, over a loopback QQ credential
// endpoint and a loopback stand-in for the gateway's health paths.
#include <cstdlib>

#include "commands/messaging/messaging.hpp"
#include "tests/unit/messaging/messaging_env.hpp"
#include "tests/unit/support/local_http.hpp"

namespace {

using messaging_testing::MessagingTest;
namespace fs = std::filesystem;

// The port is read before the server is destroyed on return, so the caller gets a number that was
// valid a moment ago and on which nothing is expected to listen.
int closed_port() {
  testing_support::LocalServer s;
  s.start();
  return s.port();
}

// Runs the diagnosis against two local servers, one for the QQ credential endpoint and one for the
// gateway. A test sets the status and body to be served, writes a config with configure, calls
// diagnose and then looks at the checks and at the requests that arrived.
class QqDiagnosis : public MessagingTest {
 protected:
  QqDiagnosis() {
    // The handler reads the status and body when a request arrives, so a test can change them
    // between two diagnoses without registering it again.
    qq_.server.Post("/app/getAppAccessToken", [this](const httplib::Request&, httplib::Response& res) {
      ++qq_calls_;
      res.status = qq_status_;
      res.set_content(qq_body_, "application/json");
    });
    qq_.start();
    for (const char* path : {"/__api/health", "/health"}) {
      // path is captured by value. It points to a string literal, so it stays valid after the
      // loop.
      gateway_.server.Get(path, [this, path](const httplib::Request&, httplib::Response& res) {
        // Handlers run on the server's threads while the test reads the list, hence the lock.
        std::lock_guard lock(m_);
        health_paths_.push_back(path);
        // Converted to std::string so that the text is compared and not the pointer.
        res.status = std::string(path) == "/health" ? second_status_ : first_status_;
        res.set_content("{}", "application/json");
      });
    }
    gateway_.start();
    ::setenv("TAVLIN_QQBOT_API_URL", qq_.url("").c_str(), 1);
    // The order matters: the port is known only once qq_ has started, the variable is built from
    // it, and the hosts are reloaded last so that they pick the variable up.
    commands::reload_platform_hosts_for_tests();
  }
  ~QqDiagnosis() override {
    ::unsetenv("TAVLIN_QQBOT_API_URL");
    // Reloaded again after the variable is removed, so that later tests do not keep the address of
    // a server that is gone.
    commands::reload_platform_hosts_for_tests();
  }

  // openclaw.json with the gateway on `port` (the stand-in's unless told otherwise) and `extra`.
  void configure(json extra, int port = 0) {
    json doc = {{"gateway", {{"port", port ? port : gateway_.port()}}}};
    // A merge patch goes into nested objects, so the gateway.http part of kReady joins
    // gateway.port. A plain top-level update would replace "gateway" and lose the port.
    doc.merge_patch(extra);
    write_config(doc);
    // Without this the next diagnosis could still use the port remembered from an earlier config.
    commands::age_gateway_port_cache();
  }
  json diagnose(const std::string& platform = "qqbot") {
    return ok_async("diagnose_channel", {{"platform", platform}, {"accountId", nullptr}});
  }
  // Gives null when no check has the id, so a missing check makes the assertions on it fail
  // instead of passing unnoticed.
  static json by_id(const json& result, const std::string& id) {
    for (const auto& c : result["checks"]) {
      if (c["id"] == id) return c;
    }
    return nullptr;
  }
  // Returns a copy made under the lock, which the caller can compare while the server keeps
  // running.
  std::vector<std::string> health_paths() {
    std::lock_guard lock(m_);
    return health_paths_;
  }

  testing_support::LocalServer qq_, gateway_;
  // Atomic because it is raised on a server thread and read or reset by the test.
  std::atomic<int> qq_calls_{0};
  int qq_status_ = 200;
  std::string qq_body_ = R"({"access_token":"tok"})";
  int first_status_ = 200, second_status_ = 200;
  std::mutex m_;
  std::vector<std::string> health_paths_;
};

// Credentials only: "enabled", the chat endpoint and the plugin lists are all absent, which lets a
// test see how each missing setting is judged.
const json kQqChannel = {{"channels", {{"qqbot", {{"appId", "1001"}, {"clientSecret", "qq-secret-1"}}}}}};
// Every setting the diagnosis looks at is in order here. The plugin's files are not part of it, so
// a test that needs the plugin check to pass must also create them.
const json kReady = {
    {"channels", {{"qqbot", {{"appId", "1001"}, {"clientSecret", "qq-secret-1"}, {"enabled", true}}}}},
    {"gateway", {{"http", {{"endpoints", {{"chatCompletions", {{"enabled", true}}}}}}}}},
    {"plugins", {{"allow", {"qqbot"}}, {"entries", {{"qqbot", {{"enabled", true}}}}}}}};

// The platform name is matched exactly, so "QQBOT" is refused like any other platform. The zero
// counts show that the refusal comes before any request is sent.
TEST_F(QqDiagnosis, OnlyQqbotIsDiagnosed) {
  for (const char* p : {"telegram", "QQBOT"}) {
    EXPECT_EQ(error_async("diagnose_channel", {{"platform", p}, {"accountId", nullptr}}),
              std::string("暂不支持平台「") + p + "」的深度诊断（当前仅实现 qqbot）");
  }
  EXPECT_EQ(qq_calls_, 0);
  EXPECT_TRUE(health_paths().empty());
}

TEST_F(QqDiagnosis, AllPassingWithTheFullShape) {
  env_.write(oc() / "extensions" / "openclaw-qqbot" / "package.json", "{}");
  configure(kReady);
  const json r = diagnose();
  const auto port = gateway_.port();
  // The address is taken from the reply and checked only for its scheme and its ending, then
  // reused in the expected document, so the host is not fixed by this test.
  const std::string faq = r["faqUrl"];
  EXPECT_TRUE(faq.starts_with("https://") && faq.ends_with("/qqbot/openclaw/faq.html")) << faq;
  const std::string dir = (oc() / "extensions" / "openclaw-qqbot").string();
  // Compares the complete reply. Array order counts in json equality, so moving, adding or
  // renaming a check fails here.
  EXPECT_EQ(r, json({{"platform", "qqbot"},
                     {"gatewayPort", port},
                     {"faqUrl", faq},
                     {"checks",
                      {{{"id", "credentials"}, {"ok", true}, {"title", "QQ 开放平台凭证（getAppAccessToken）"},
                        {"detail", "AppID: 1001"}},
                       {{"id", "qq_channel_enabled"}, {"ok", true}, {"title", "配置中 QQ 渠道已启用"},
                        {"detail", "channels.qqbot.enabled 为 true（或未显式关闭）。"}},
                       {{"id", "chat_completions"}, {"ok", true}, {"title", "Gateway HTTP · chatCompletions 端点"},
                        {"detail", "gateway.http.endpoints.chatCompletions.enabled 已开启。"}},
                       {{"id", "qq_plugin"}, {"ok", true}, {"title", "QQ 机器人插件（qqbot / openclaw-qqbot）"},
                        {"detail", "本地扩展：已检测到插件文件（目录：" + dir +
                                       "）；plugins.allow：qqbot=true、误识别 openclaw-qqbot=false；"
                                       "plugins.entries.qqbot 未禁用=true"}},
                       {{"id", "gateway_tcp"}, {"ok", true}, {"title", "本机 Gateway 端口 " + std::to_string(port) + "（TCP）"},
                        {"detail", "2 秒内可连接到 127.0.0.1:" + std::to_string(port) + "。"}},
                       {{"id", "gateway_http"}, {"ok", true}, {"title", "Gateway HTTP 健康探测"},
                        {"detail", "GET http://127.0.0.1:" + std::to_string(port) + "/__api/health -> HTTP 200 OK"}}}},
                     {"overallReady", true},
                     {"userHints",
                      {"QQ 客户端提示「灵魂不在线」通常表示腾讯侧能收到消息，但本机 OpenClaw Gateway 未就绪或 QQ 长连接未建立。",
                       "请确认 Gateway 已启动，且配置中的 gateway.port（当前 " + std::to_string(port) +
                           "）与实际监听端口一致。",
                       "如仍异常，请继续对照官方 FAQ：" + faq}}}));
  // The first path answered 200, so the second one must not be asked.
  EXPECT_EQ(health_paths(), std::vector<std::string>{"/__api/health"});
}

// Each row looks at one check by its id, yet the numbers of checks and hints are verified for
// every row, since a failing check must not shorten the list.
TEST_F(QqDiagnosis, CredentialAndConfigurationCases) {
  struct Case {
    std::string name;
    json config;
    int status;
    std::string body;
    std::string id;
    bool ok;
    std::string detail;  // exact, or a prefix when it ends in "…"
    // The endpoint is asked only when the config holds credentials, so rows without an appId and
    // secret expect 0 calls.
    int qq_calls;
  };
  const std::vector<Case> cases = {
      {"no channel", json::object(), 200, "{}", "credentials", false,
       "未在 openclaw.json 中找到 qqbot 渠道配置，请先在「消息渠道」页完成接入并保存。", 0},
      {"refused with message", kQqChannel, 401, R"({"message":"invalid appid"})", "credentials", false,
       "invalid appid", 1},
      {"enabled absent", kQqChannel, 200, "{}", "qq_channel_enabled", true,
       "channels.qqbot.enabled 为 true（或未显式关闭）。", 1},
      {"enabled false", {{"channels", {{"qqbot", {{"enabled", false}}}}}}, 200, "{}", "qq_channel_enabled", false,
       "channels.qqbot.enabled 为 false，Gateway 不会连接 QQ，请在渠道卡片中启用。", 0},
      {"chat completions absent", kQqChannel, 200, "{}", "chat_completions", false,
       "未启用 chatCompletions 时，QQ 机器人常见表现是无法正常回复或返回 405。", 1},
      {"allow only openclaw-qqbot", {{"plugins", {{"allow", {"openclaw-qqbot"}}}}}, 200, "{}", "qq_plugin", false,
       "本地扩展：未检测到（~/.openclaw/extensions/openclaw-qqbot 或旧版 …/qqbot）（目录：—）；plugins.allow："
       "qqbot=false、误识别 openclaw-qqbot=true；plugins.entries.qqbot 未禁用=true。plugins.allow 仅有 "
       "openclaw-qqbot 不够，需包含 qqbot。",
       0},
  };
  for (const auto& c : cases) {
    // The counter runs for the life of the fixture, so it is reset to make each row count only its
    // own calls.
    qq_calls_ = 0;
    qq_status_ = c.status;
    qq_body_ = c.body;
    configure(c.config);
    const json r = diagnose();
    EXPECT_EQ(r["checks"].size(), 6u) << c.name;
    EXPECT_EQ(r["userHints"].size(), 3u) << c.name;
    const json got = by_id(r, c.id);
    EXPECT_EQ(got["ok"], c.ok) << c.name;
    EXPECT_EQ(got["detail"], c.detail) << c.name;
    EXPECT_EQ(qq_calls_, c.qq_calls) << c.name;
  }
}

TEST_F(QqDiagnosis, DisabledEntryAndUnreachableQq) {
  env_.write(oc() / "extensions" / "qqbot" / "index.js", "");
  // A copy, because kReady is shared by the other tests and is const.
  json doc = kReady;
  doc["plugins"]["entries"]["qqbot"]["enabled"] = false;
  configure(doc);
  ::setenv("TAVLIN_QQBOT_API_URL", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
  // Needed again here, as the variable now points to a port where nothing listens.
  commands::reload_platform_hosts_for_tests();
  const json r = diagnose();
  const std::string plugin = by_id(r, "qq_plugin")["detail"];
  EXPECT_FALSE(by_id(r, "qq_plugin")["ok"].get<bool>());
  // Only the ending is compared; the text before it includes the plugin's directory, which differs
  // from run to run.
  EXPECT_TRUE(plugin.ends_with("。plugins.entries.qqbot 已存在但被禁用，请启用后重试。")) << plugin;
  const json cred = by_id(r, "credentials");
  EXPECT_FALSE(cred["ok"].get<bool>());
  EXPECT_TRUE(cred["detail"].get<std::string>().starts_with("QQ Bot API 连接失败: ")) << cred;
  // The connection error is shown to the user, so the client secret sent with the request must not
  // appear in it.
  EXPECT_EQ(cred["detail"].get<std::string>().find("qq-secret-1"), std::string::npos);
  EXPECT_FALSE(r["overallReady"].get<bool>());
}

TEST_F(QqDiagnosis, GatewayCases) {
  const auto port = std::to_string(gateway_.port());
  const std::string first = "http://127.0.0.1:" + port + "/__api/health";
  const std::string second = "http://127.0.0.1:" + port + "/health";
  struct Case {
    int first, second;
    bool ok;
    std::string detail;
    std::vector<std::string> asked;
  };
  // Any 2xx answer passes, as 204 shows, and the second path is asked only when the first fails.
  // When both fail the detail reports the last one: with 500 and then 503 the text names /health
  // and 503.
  for (const auto& c : std::vector<Case>{
           {404, 200, true, "GET " + second + " -> HTTP 200 OK", {"/__api/health", "/health"}},
           {204, 200, true, "GET " + first + " -> HTTP 204 No Content", {"/__api/health"}},
           {500, 503, false, "GET " + second + " -> HTTP 503 Service Unavailable", {"/__api/health", "/health"}}}) {
    {
      std::lock_guard lock(m_);
      // The list grows with every request, so it is emptied to hold only the paths asked in this
      // row.
      health_paths_.clear();
    }
    first_status_ = c.first;
    second_status_ = c.second;
    configure(kReady);
    const json r = diagnose();
    // The TCP check needs only a connection, so it passes even when both paths answer with an
    // error.
    EXPECT_TRUE(by_id(r, "gateway_tcp")["ok"].get<bool>());
    EXPECT_EQ(by_id(r, "gateway_http")["ok"], c.ok) << c.first;
    EXPECT_EQ(by_id(r, "gateway_http")["detail"], c.detail) << c.first;
    EXPECT_EQ(health_paths(), c.asked) << c.first;
  }

  const int dead = closed_port();
  // Same settings, but the port points to nothing, so only the connection to the gateway differs
  // from the runs above.
  configure(kReady, dead);
  const json r = diagnose();
  EXPECT_EQ(r["gatewayPort"], dead);
  // The HTTP check stays in the list as skipped when the TCP check fails, which keeps the number
  // of checks at six.
  EXPECT_EQ(r["checks"].size(), 6u);
  EXPECT_EQ(by_id(r, "gateway_tcp"),
            json({{"id", "gateway_tcp"},
                  {"ok", false},
                  {"title", "本机 Gateway 端口 " + std::to_string(dead) + "（TCP）"},
                  {"detail", "无法连接 127.0.0.1:" + std::to_string(dead) +
                                 "。QQ 提示「灵魂不在线」时，最常见原因是本机 Gateway 未运行或端口未监听。"}}));
  EXPECT_EQ(by_id(r, "gateway_http")["detail"], "已跳过（TCP 未连通）。");
  EXPECT_FALSE(r["overallReady"].get<bool>());
}

}  // namespace
