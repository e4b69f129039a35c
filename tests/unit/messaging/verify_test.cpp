// Bot credential checks against loopback stand-ins for the platforms' APIs: what each check sends
// (method, path, headers, body), how it reads the answer, and that no text it hands back carries a
// secret of the form.
#include <cstdlib>
#include <deque>

#include "commands/messaging/messaging.hpp"
#include "tests/unit/messaging/messaging_env.hpp"
#include "tests/unit/support/local_http.hpp"

namespace {

using messaging_testing::MessagingTest;

constexpr const char* kHostVars[] = {"TAVLIN_QQBOT_API_URL", "TAVLIN_TELEGRAM_API_URL", "TAVLIN_DISCORD_API_URL",
                                     "TAVLIN_FEISHU_API_URL", "TAVLIN_LARK_API_URL", "TAVLIN_DINGTALK_API_URL"};

// The defaults make {200, body} a JSON success, so a case names the type only for plain text or
// HTML. An Answer nobody fills in is a 200 with an empty body, which is what a request gets once
// the queue is empty.
struct Answer {
  int status = 200;
  std::string body;
  std::string type = "application/json";
};

// Two stand-in platforms: "main" serves every platform's host, "lark" only Lark's. Each request
// is recorded and answered with the next queued answer.
class Platforms : public MessagingTest {
 protected:
  // Both servers share one handler, one queue and one record, and differ only in the name they
  // write down. The routes are in place before start(), so no request can meet a server without
  // them, and the hosts are pointed at the servers once both are running.
  Platforms() {
    for (auto* s : {&main_, &lark_}) {
      // The handler takes this name by value: the local ends with its loop pass, while the handler
      // is called later, from the server.
      const std::string name = s == &main_ ? "main" : "lark";
      // A route, not a pre-routing handler: only routes see the request body.
      auto handler = [this, name](const httplib::Request& req, httplib::Response& res) {
        Answer a;
        {
          // Handlers run on server threads while the test thread queues answers and reads the
          // record. One lock over both steps keeps the n-th recorded request paired with the n-th
          // answer.
          std::lock_guard lock(m_);
          // The target is the raw request line's, still percent-encoded, so a case can tell "%2F"
          // from a slash. A header that was not sent is recorded as "".
          seen_.push_back(json{{"server", name},
                               {"method", req.method},
                               {"target", req.target},
                               {"auth", req.get_header_value("Authorization")},
                               {"type", req.get_header_value("Content-Type")},
                               {"body", req.body}});
          if (!answers_.empty()) {
            a = answers_.front();
            answers_.pop_front();
          }
        }
        res.status = a.status;
        res.set_content(a.body, a.type.c_str());
      };
      // The pattern takes any path, so a check that calls the wrong one still shows up in the
      // record with its target, instead of vanishing in the server's own 404.
      s->server.Get(".*", handler);
      s->server.Post(".*", handler);
      s->start();
    }
    point_hosts(main_.url(""), lark_.url(""));
  }
  ~Platforms() override {
    for (const char* v : kHostVars) ::unsetenv(v);
    commands::reload_platform_hosts_for_tests();
  }

  // Only Lark's variable gets the second address, so a recorded "lark" proves that the check chose
  // Lark's host. The reload has to follow the setenv calls, or the commands would go on with the
  // hosts they had read before.
  void point_hosts(const std::string& main, const std::string& lark) {
    for (const char* v : kHostVars) ::setenv(v, (std::string(v) == "TAVLIN_LARK_API_URL" ? lark : main).c_str(), 1);
    commands::reload_platform_hosts_for_tests();
  }
  // Starts a fresh exchange: answers left over from the last one are dropped, and the record is
  // emptied to an array, not null, so that "nothing sent" equals json::array(). Call it before
  // verify, since it would also wipe requests already made.
  void answer(std::vector<Answer> answers) {
    std::lock_guard lock(m_);
    answers_.assign(answers.begin(), answers.end());
    seen_ = json::array();
  }
  // Returns a copy made under the lock, so the comparison works on a record that no handler can
  // change.
  json seen() {
    std::lock_guard lock(m_);
    return seen_;
  }
  dispatch::Reply verify(const std::string& platform, const json& form) {
    return call_async("verify_bot_token", {{"platform", platform}, {"form", form}});
  }

  testing_support::LocalServer main_, lark_;
  std::mutex m_;
  std::deque<Answer> answers_;
  json seen_ = json::array();
};

// The results are compared whole, so an additional key in a reply fails the case too. The inner
// braces make "errors" an array with one text, not a bare string.
json invalid(const std::string& text) { return json{{"valid", false}, {"errors", {text}}}; }
// A passed check still carries "errors", as an empty array; the details must match in order.
json valid(std::vector<std::string> details) {
  return json{{"valid", true}, {"errors", json::array()}, {"details", details}};
}
// Without a body the expected type and body are both "", as for the GET checks. With one, the
// dumped text is compared, so key order and spacing count. Leaving out auth asserts that no
// Authorization value was sent.
json request(std::string server, std::string method, std::string target, std::string auth = "", json body = nullptr) {
  return json{{"server", server},
              {"method", method},
              {"target", target},
              {"auth", auth},
              {"type", body.is_null() ? "" : "application/json"},
              {"body", body.is_null() ? "" : body.dump()}};
}

// Each row gives a form, the answers queued for it, the reply expected and the full list of
// requests in order. An empty list proves that the check ended before anything was sent, as for an
// empty App ID or an unsupported platform.
TEST_F(Platforms, WhatEachCheckSendsAndHowItReadsTheAnswer) {
  // An id without an online check passes with a warning. Ids match exactly: "Telegram" with a
  // capital T lands here, although its form is good.
  const json no_check = {{"valid", true}, {"warnings", {"该平台暂不支持在线校验"}}};
  // These bodies hold the trimmed values under the names each platform expects: " 1001 " in the
  // form goes out as "1001".
  const json qq_body = {{"appId", "1001"}, {"clientSecret", "qq-secret"}};
  const json feishu_body = {{"app_id", "cli_1"}, {"app_secret", "fs-secret"}};
  const json ding_body = {{"appKey", "ding1"}, {"appSecret", "dt-secret"}};
  // The secret stands under appSecret here but is sent as clientSecret. That fallback applies only
  // when clientSecret is absent: a row with clientSecret null and appSecret "s" is refused as
  // empty.
  const json qq_form = {{"appId", " 1001 "}, {"appSecret", "\tqq-secret\n"}};
  const json tg_form = {{"botToken", " 123:ab/c?d "}, {"allowedUsers", "42"}};
  // The id is percent-encoded, dots included, so "12/../x" becomes "12%2F%2E%2E%2Fx" and stays one
  // path segment instead of stepping up to another endpoint. Messages show it trimmed but not
  // encoded.
  const json dc_form = {{"token", " dc-token "}, {"guildId", " 12/../x "}};
  // The domain is trimmed, then compared with regard to case: " lark " goes to Lark's host, while
  // "LARK" goes to Feishu's.
  const json fs_form = {{"appId", " cli_1 "}, {"appSecret", " fs-secret "}, {"domain", " lark "}};
  const json dt_form = {{"clientId", " ding1 "}, {"clientSecret", " dt-secret "}};
  // The token is part of the path. Left as they are, its slash would start a new segment and its
  // question mark a query; the colon stays as it is.
  const std::string tg_target = "/bot123:ab%2Fc%3Fd/getMe";
  const std::string dc_auth = "Bot dc-token";
  struct Case {
    std::string name, platform;
    json form;
    std::vector<Answer> answers;
    json result;  // the reply's value, or {"error": text}
    json requests;
  };
  // Near-identical rows pin different rules. An empty QQ access_token counts as success, but an
  // empty DingTalk accessToken falls through to access_token, and two empty ones fail. A "message"
  // that is not a string hides "msg" and gives the default text. Feishu's code must be the integer
  // 0: 0.0 fails. For Discord's guild, 404 makes the bot invalid, while 500 only adds a note to
  // the details.
  const std::vector<Case> cases = {
      {"weixin", "weixin", qq_form, {}, no_check, json::array()},
      {"empty id", "", qq_form, {}, no_check, json::array()},
      {"capital T", "Telegram", tg_form, {}, no_check, json::array()},
      {"form not an object", "qqbot", json::array(), {}, {{"error", "表单数据格式错误"}}, json::array()},
      {"qq app id empty", "qqbot", {{"appId", "  "}, {"clientSecret", "s"}}, {}, invalid("AppID 不能为空"), json::array()},
      {"qq null clientSecret hides appSecret", "qqbot", {{"appId", "1"}, {"clientSecret", nullptr}, {"appSecret", "s"}},
       {}, invalid("ClientSecret 不能为空"), json::array()},
      {"qq appSecret without clientSecret, empty token counts", "qqbot", qq_form, {{200, R"({"access_token":""})"}},
       valid({"AppID: 1001"}), {request("main", "POST", "/app/getAppAccessToken", "", qq_body)}},
      {"qq refused with message", "qqbot", qq_form, {{401, R"({"message":"invalid appid"})"}},
       invalid("invalid appid"), {request("main", "POST", "/app/getAppAccessToken", "", qq_body)}},
      {"qq message not a string", "qqbot", qq_form, {{200, R"({"message":5,"msg":"x"})"}},
       invalid("凭证无效，请检查 AppID 和 AppSecret"), {request("main", "POST", "/app/getAppAccessToken", "", qq_body)}},
      {"qq msg", "qqbot", qq_form, {{200, R"({"msg":"no"})"}}, invalid("no"),
       {request("main", "POST", "/app/getAppAccessToken", "", qq_body)}},
      {"telegram no users", "telegram", {{"botToken", "1:a"}, {"allowedUsers", " "}}, {},
       invalid("至少需要填写一个允许的用户 ID"), json::array()},
      {"telegram token empty", "telegram", {{"allowedUsers", "1"}}, {}, invalid("Bot Token 不能为空"), json::array()},
      {"telegram ok", "telegram", tg_form, {{200, R"({"ok":true,"result":{"username":"bot1"}})"}},
       valid({"Bot: @bot1"}), {request("main", "GET", tg_target)}},
      {"telegram ok without username", "telegram", tg_form, {{200, R"({"ok":true})"}}, valid({"Bot: @未知"}),
       {request("main", "GET", tg_target)}},
      {"telegram 401 with description", "telegram", tg_form,
       {{401, R"({"ok":false,"description":"Unauthorized"})"}}, invalid("Unauthorized"),
       {request("main", "GET", tg_target)}},
      {"telegram not ok", "telegram", tg_form, {{200, R"({"ok":false})"}}, invalid("Token 无效"),
       {request("main", "GET", tg_target)}},
      {"discord 401", "discord", dc_form, {{401, R"({"message":"401: Unauthorized"})"}},
       invalid("Bot Token 无效，请检查后重试"), {request("main", "GET", "/api/v10/users/@me", dc_auth)}},
      {"discord 500", "discord", dc_form, {{500, "oops", "text/plain"}},
       invalid("Discord API 返回异常: 500 Internal Server Error"),
       {request("main", "GET", "/api/v10/users/@me", dc_auth)}},
      {"discord user account", "discord", dc_form, {{200, R"({"username":"me","bot":false})"}},
       invalid("提供的 Token 不属于 Bot 账号，请使用 Bot Token"),
       {request("main", "GET", "/api/v10/users/@me", dc_auth)}},
      {"discord guild 404", "discord", dc_form, {{200, R"({"username":"d","bot":true})"}, {404, "{}"}},
       invalid("无法访问服务器 12/../x，请确认 Bot 已加入该服务器"),
       {request("main", "GET", "/api/v10/users/@me", dc_auth),
        request("main", "GET", "/api/v10/guilds/12%2F%2E%2E%2Fx", dc_auth)}},
      {"discord guild 500", "discord", dc_form, {{200, R"({"username":"d","bot":true})"}, {500, "{}"}},
       valid({"Bot: @d", "服务器 ID 未能验证（网络问题）"}),
       {request("main", "GET", "/api/v10/users/@me", dc_auth),
        request("main", "GET", "/api/v10/guilds/12%2F%2E%2E%2Fx", dc_auth)}},
      {"discord guild named", "discord", dc_form, {{200, R"({"username":"d","bot":true})"}, {200, R"({"name":"G"})"}},
       valid({"Bot: @d", "服务器: G"}),
       {request("main", "GET", "/api/v10/users/@me", dc_auth),
        request("main", "GET", "/api/v10/guilds/12%2F%2E%2E%2Fx", dc_auth)}},
      {"discord guild body not json", "discord", dc_form, {{200, R"({"bot":true})"}, {200, "<html>"}},
       valid({"Bot: @未知", "服务器: ?"}),
       {request("main", "GET", "/api/v10/users/@me", dc_auth),
        request("main", "GET", "/api/v10/guilds/12%2F%2E%2E%2Fx", dc_auth)}},
      {"discord without guild", "discord", {{"token", "t"}}, {{200, R"({"username":"d","bot":true})"}},
       valid({"Bot: @d"}), {request("main", "GET", "/api/v10/users/@me", "Bot t")}},
      {"feishu lark with blanks", "feishu", fs_form, {{200, R"({"code":0})"}}, valid({"App ID: cli_1"}),
       {request("lark", "POST", "/open-apis/auth/v3/tenant_access_token/internal", "", feishu_body)}},
      {"feishu LARK is feishu", "feishu", {{"appId", "cli_1"}, {"appSecret", "fs-secret"}, {"domain", "LARK"}},
       {{200, R"({"code":0})"}}, valid({"App ID: cli_1"}),
       {request("main", "POST", "/open-apis/auth/v3/tenant_access_token/internal", "", feishu_body)}},
      {"feishu code 0.0", "feishu", fs_form, {{200, R"({"code":0.0,"msg":"ok"})"}}, invalid("ok"),
       {request("lark", "POST", "/open-apis/auth/v3/tenant_access_token/internal", "", feishu_body)}},
      {"feishu code without msg", "feishu", fs_form, {{200, R"({"code":99})"}},
       invalid("凭证无效，请检查 App ID 和 App Secret"),
       {request("lark", "POST", "/open-apis/auth/v3/tenant_access_token/internal", "", feishu_body)}},
      {"feishu secret empty", "feishu", {{"appId", "a"}}, {}, invalid("App Secret 不能为空"), json::array()},
      {"dingtalk token", "dingtalk", dt_form, {{200, R"({"accessToken":"t"})"}},
       valid({"AppKey: ding1", "已通过 accessToken 接口校验"}),
       {request("main", "POST", "/v1.0/oauth2/accessToken", "", ding_body)}},
      {"connector snake token", "dingtalk-connector", dt_form, {{200, R"({"accessToken":"","access_token":"t"})"}},
       valid({"AppKey: ding1", "已通过 accessToken 接口校验"}),
       {request("main", "POST", "/v1.0/oauth2/accessToken", "", ding_body)}},
      {"dingtalk empty tokens", "dingtalk", dt_form, {{200, R"({"accessToken":"","access_token":""})"}},
       invalid("凭证无效，请检查 Client ID 和 Client Secret"),
       {request("main", "POST", "/v1.0/oauth2/accessToken", "", ding_body)}},
      {"dingtalk message", "dingtalk", dt_form, {{400, R"({"message":"bad key"})"}}, invalid("bad key"),
       {request("main", "POST", "/v1.0/oauth2/accessToken", "", ding_body)}},
      {"dingtalk numeric message", "dingtalk", dt_form, {{400, R"({"message":3,"msg":"m"})"}},
       invalid("凭证无效，请检查 Client ID 和 Client Secret"),
       {request("main", "POST", "/v1.0/oauth2/accessToken", "", ding_body)}},
      {"dingtalk errmsg", "dingtalk", dt_form, {{400, R"({"errmsg":"e"})"}}, invalid("e"),
       {request("main", "POST", "/v1.0/oauth2/accessToken", "", ding_body)}},
      {"dingtalk id empty", "dingtalk", {{"clientSecret", "s"}}, {}, invalid("Client ID 不能为空"), json::array()},
  };
  for (const auto& c : cases) {
    answer(c.answers);
    const auto r = verify(c.platform, c.form);
    // A rejected credential is still a successful reply with "valid" false; only a command that
    // could not reach a verdict has an error. Folding both into one json lets a single column hold
    // either.
    const json got = r.ok ? json(r.value) : json{{"error", r.error}};
    EXPECT_EQ(got, c.result) << c.name;
    EXPECT_EQ(seen(), c.requests) << c.name;
  }
}

// An unreadable body is no verdict on the credentials, so the command fails even at status 200.
// Discord's form has no guild, because an unreadable guild answer is tolerated and shown as "?".
// Only the prefix is compared, as the rest depends on the parser.
TEST_F(Platforms, HtmlAnswerFailsWithTheReadersText) {
  for (const auto& [platform, form] : std::vector<std::pair<std::string, json>>{
           {"qqbot", {{"appId", "1"}, {"clientSecret", "s"}}},
           {"telegram", {{"botToken", "1:a"}, {"allowedUsers", "1"}}},
           {"discord", {{"token", "t"}}},
           {"feishu", {{"appId", "1"}, {"appSecret", "s"}}},
           {"dingtalk", {{"clientId", "1"}, {"clientSecret", "s"}}}}) {
    answer({{200, "<html>busy</html>", "text/html"}});
    const auto r = verify(platform, form);
    ASSERT_FALSE(r.ok) << platform;
    EXPECT_TRUE(r.error.starts_with("解析响应失败: ")) << platform << ": " << r.error;
  }
}

// A secret planted in the form, echoed back by the platform in every way it can be, or lost in
// a connection failure, never shows in a text the command hands back.
TEST_F(Platforms, NoTextCarriesTheSecret) {
  // The colon makes the plain and the percent-encoded spelling differ, so a leak through a URL
  // needs a search of its own.
  const std::string secret = "Pl4nted-Secret:77";
  const std::string encoded = "Pl4nted-Secret%3A77";
  const std::vector<std::pair<std::string, json>> forms = {
      {"qqbot", {{"appId", "1"}, {"clientSecret", secret}}},
      {"telegram", {{"botToken", secret}, {"allowedUsers", "1"}}},
      {"discord", {{"token", secret}, {"guildId", "9"}}},
      {"feishu", {{"appId", "1"}, {"appSecret", secret}}},
      {"dingtalk", {{"clientId", "1"}, {"clientSecret", secret}}}};
  // The secret sits in all the message fields at once, whichever a check reads. With ok false,
  // code 1 and no access token, Telegram, Feishu, QQ and DingTalk all take their refusal path.
  const std::string echo = json{{"message", secret}, {"msg", secret}, {"description", secret},
                                {"errmsg", secret}, {"ok", false}, {"code", 1}}.dump();
  // The HTML way aims at parser errors that quote the body. The last way gets Discord past the
  // account check with the secret as username and then refuses the guild; checks that send one
  // request leave the second answer unused, and answer() drops it on the next pass.
  const std::vector<std::vector<Answer>> ways = {
      {{200, echo}},
      {{401, echo}},
      {{200, "<html>" + secret + " " + encoded + "</html>", "text/html"}},
      {{200, R"({"bot":true,"username":")" + secret + R"("})"}, {404, echo}},
  };
  for (const auto& [platform, form] : forms) {
    for (const auto& way : ways) {
      answer(way);
      const auto r = verify(platform, form);
      // Which of the two comes back depends on platform and way, so whichever there is gets
      // searched. The secret has no character that JSON escapes, so dump() cannot disguise it.
      const std::string text = r.ok ? r.value.dump() : r.error;
      EXPECT_EQ(text.find(secret), std::string::npos) << platform << ": " << text;
      EXPECT_EQ(text.find(encoded), std::string::npos) << platform << ": " << text;
    }
  }
  // No answer at all: a closed port.
  const int closed = [] {
    testing_support::LocalServer s;
    s.start();
    return s.port();
  }();
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed);
  point_hosts(dead, dead);
  const std::map<std::string, std::string> prefixes = {{"qqbot", "QQ Bot API 连接失败: "},
                                                       {"telegram", "Telegram API 连接失败: "},
                                                       {"discord", "Discord API 连接失败: "},
                                                       {"feishu", "飞书 API 连接失败: "},
                                                       {"dingtalk", "钉钉 API 连接失败: "}};
  for (const auto& [platform, form] : forms) {
    const auto r = verify(platform, form);
    ASSERT_FALSE(r.ok) << platform;
    // The prefix proves that the failure was the connection itself, so the two searches below
    // really look at a connection error's text. Telegram matters most here, as its token is part
    // of the URL such a text might quote.
    EXPECT_TRUE(r.error.starts_with(prefixes.at(platform))) << r.error;
    EXPECT_EQ(r.error.find(secret), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find(encoded), std::string::npos) << r.error;
  }
}

}  // namespace
