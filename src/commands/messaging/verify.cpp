// Bot credential checks: one request to the messaging platform's own API (two for Discord with a
// server id) asks whether the credentials of a channel form are accepted. Nothing is stored,
// written or started. The form's secrets go only to the platform's fixed host: the Telegram token
// is one percent-encoded path segment, a Discord server id is percent-encoded, and every text that
// leaves here (results, failures, the HTTP client's and the JSON reader's errors) has the secrets
// blotted out.
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "commands/messaging/messaging.hpp"
#include "commands/panel/panel.hpp"
#include "core/http.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {

using dispatch::CommandError;

namespace {

// Set on the client that verify_bot_token builds, which both requests of a Discord check share.
constexpr std::chrono::milliseconds kVerifyTimeout{15000};
// Handed out as a warning beside "valid": true, so a platform without a check does not count as a
// failure.
constexpr std::string_view kNoOnlineCheck = "该平台暂不支持在线校验";

// An unset and an empty variable both give the fallback. Trailing slashes are dropped because the
// checks append paths that begin with one: "host//" becomes "host".
std::string host_from_env(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  std::string host = (v && *v) ? std::string(v) : std::string(fallback);
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

// The values are matched to the members by position, so this order has to follow the declaration
// of PlatformHosts.
PlatformHosts read_hosts() {
  return {host_from_env("TAVLIN_QQBOT_API_URL", "https://bots.qq.com"),
          host_from_env("TAVLIN_TELEGRAM_API_URL", "https://api.telegram.org"),
          host_from_env("TAVLIN_DISCORD_API_URL", "https://discord.com"),
          host_from_env("TAVLIN_FEISHU_API_URL", "https://open.feishu.cn"),
          host_from_env("TAVLIN_LARK_API_URL", "https://open.larksuite.com"),
          host_from_env("TAVLIN_DINGTALK_API_URL", "https://api.dingtalk.com")};
}

// A function-local static is built on first use, so it is ready even if a caller runs during
// static initialisation.
std::mutex& hosts_mutex() {
  static std::mutex m;
  return m;
}

// The environment is read once, on the first call; later changes show only after
// reload_platform_hosts_for_tests. Callers hold hosts_mutex while they call this.
PlatformHosts& hosts_slot() {
  static PlatformHosts hosts = read_hosts();
  return hosts;
}

// A form field as text: absent or not a string reads as empty; trimmed of Unicode white space.
std::string field(const json& form, const char* key) {
  auto it = form.find(key);
  if (it == form.end() || !it->is_string()) return {};
  return std::string(trim_ws(it->get_ref<const std::string&>()));
}

// Every byte outside `keep` (besides ASCII letters and digits) as "%XX".
std::string encode_segment(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: as a negative char, a byte from 0x80 up would give a negative index
  // into kHex.
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High four bits first, then the low four: "/" is 0x2F, so the digits at 2 and 15 give
      // "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Blots out the secrets of one check in any text it hands back. Very short values are left alone:
// they would blot out ordinary words.
class Secrets {
 public:
  // A secret can come back in the form it had in a URL, so its encoded spellings are kept as well.
  // "12:a/b" is stored as itself, as "12:a%2Fb" and as "12%3Aa%2Fb". Call this before the first
  // request, so that later texts are covered.
  void add(const std::string& value) {
    // This also keeps out the empty value, which find would match at every position, so that scrub
    // would never end.
    if (value.size() < 4) return;
    values_.push_back(value);
    for (const std::string& encoded : {encode_segment(value, "-._~:"), encode_segment(value, "")}) {
      if (encoded != value) values_.push_back(encoded);
    }
  }
  std::string scrub(std::string text) const {
    for (const auto& v : values_) {
      // The search resumes just behind the three inserted stars, so they are not searched again.
      // With the value "abcd", "key=abcd;" is hit at 4, becomes "key=***;" and the search goes on
      // at 7.
      for (auto at = text.find(v); at != std::string::npos; at = text.find(v, at + 3)) text.replace(at, v.size(), "***");
    }
    return text;
  }
  // For checks that got no usable answer; a platform's refusal goes through invalid instead. Being
  // noreturn, it lets send and parse_body end in a catch block without a return value.
  [[noreturn]] void fail(const std::string& text) const { throw CommandError(scrub(text)); }
  ordered_json invalid(const std::string& text) const {
    return ordered_json{{"valid", false}, {"errors", ordered_json::array({scrub(text)})}};
  }
  // "errors" is present though empty, so a caller can read that key after either outcome. Details
  // are scrubbed too, since some of them repeat text from the platform's reply.
  ordered_json valid(const std::vector<std::string>& details) const {
    ordered_json d = ordered_json::array();
    for (const auto& t : details) d.push_back(scrub(t));
    return ordered_json{{"valid", true}, {"errors", ordered_json::array()}, {"details", std::move(d)}};
  }

 private:
  std::vector<std::string> values_;
};

// Used before a request is made and with fixed texts only, so no scrubbing is needed.
ordered_json missing(std::string_view text) {
  return ordered_json{{"valid", false}, {"errors", ordered_json::array({std::string(text)})}};
}

// Returns the response whatever its HTTP status is; judging it is left to each check. Only an
// exception from the client becomes a CommandError.
core::HttpResponse send(const core::HttpClient& client, const std::string& method, const std::string& url,
                        const core::HttpHeaders& headers, const std::string& body, std::string_view what,
                        const Secrets& secrets) {
  core::HttpRequest req;
  req.method = method;
  req.url = url;
  req.headers = headers;
  req.body = body;
  try {
    return client.request(req);
  } catch (const std::exception& e) {
    // The client's message may quote the URL, which for Telegram contains the token, so it has to
    // go through fail.
    secrets.fail(std::string(what) + " API 连接失败: " + e.what());
  }
}

core::HttpResponse post_json(const core::HttpClient& client, const std::string& url, const json& body,
                             std::string_view what, const Secrets& secrets) {
  return send(client, "POST", url, {{"Content-Type", "application/json"}}, body.dump(), what, secrets);
}

// A reply that is not JSON, such as an HTML error page, ends the check with a CommandError rather
// than an "invalid" result. The parser's message can quote a piece of the reply, hence the
// scrubbing.
json parse_body(const core::HttpResponse& res, const Secrets& secrets) {
  try {
    return json::parse(res.body);
  } catch (const json::exception& e) {
    secrets.fail(std::string("解析响应失败: ") + e.what());
  }
}

// The pointer leads into `body` and is good only while that value lives unchanged. Null means
// absent or not an object; a member that is JSON null still gives a pointer, so callers test the
// type as well.
const json* member(const json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

// The first present member of `keys` when it is a string; the fixed text otherwise (a first
// present member that is no string ends the search).
std::string message_of(const json& body, std::initializer_list<const char*> keys, std::string_view fixed) {
  // With the keys "message" and "msg", {"msg": "x"} gives "x", while {"message": 7, "msg": "x"}
  // gives the fixed text.
  for (const char* key : keys) {
    if (const json* m = member(body, key)) return m->is_string() ? m->get<std::string>() : std::string(fixed);
  }
  return std::string(fixed);
}

bool is_string_member(const json& body, const char* key) {
  const json* m = member(body, key);
  return m && m->is_string();
}

bool non_empty_string_member(const json& body, const char* key) {
  const json* m = member(body, key);
  return m && m->is_string() && !m->get_ref<const std::string&>().empty();
}

std::string username_of(const json& holder) {
  const json* u = member(holder, "username");
  return (u && u->is_string()) ? u->get<std::string>() : std::string("未知");
}

}  // namespace

const PlatformHosts& platform_hosts() {
  std::lock_guard lock(hosts_mutex());
  return hosts_slot();
}

void reload_platform_hosts_for_tests() {
  std::lock_guard lock(hosts_mutex());
  // Assigned in place, so references that platform_hosts handed out earlier stay bound to the same
  // object.
  hosts_slot() = read_hosts();
}

ordered_json verify_qqbot(const core::HttpClient& client, const json& form) {
  const std::string app_id = field(form, "appId");
  // The presence of clientSecret decides, not its content: if it is there but blank, appSecret is
  // not consulted and the check reports a missing secret.
  const std::string secret = form.contains("clientSecret") ? field(form, "clientSecret") : field(form, "appSecret");
  if (app_id.empty()) return missing("AppID 不能为空");
  if (secret.empty()) return missing("ClientSecret 不能为空");
  Secrets secrets;
  secrets.add(secret);
  const auto res = post_json(client, platform_hosts().qqbot + "/app/getAppAccessToken",
                             json{{"appId", app_id}, {"clientSecret", secret}}, "QQ Bot", secrets);
  const json body = parse_body(res, secrets);
  // The HTTP status is not consulted. A string access_token is the sign of acceptance, and
  // anything else is read as a refusal with the platform's own message where it has one.
  if (is_string_member(body, "access_token")) return secrets.valid({"AppID: " + app_id});
  return secrets.invalid(message_of(body, {"message", "msg"}, "凭证无效，请检查 AppID 和 AppSecret"));
}

ordered_json verify_telegram(const core::HttpClient& client, const json& form) {
  const std::string token = field(form, "botToken");
  if (token.empty()) return missing("Bot Token 不能为空");
  // Required by the form only; the list is neither sent to Telegram nor compared with anything
  // there.
  if (field(form, "allowedUsers").empty()) return missing("至少需要填写一个允许的用户 ID");
  Secrets secrets;
  secrets.add(token);
  // The colon stays literal because Telegram tokens contain one, while a slash or question mark
  // could otherwise change the path: "12:a/b" gives "/bot12:a%2Fb/getMe".
  const std::string url = platform_hosts().telegram + "/bot" + encode_segment(token, "-._~:") + "/getMe";
  const auto res = send(client, "GET", url, {}, {}, "Telegram", secrets);
  const json body = parse_body(res, secrets);
  const json* ok = member(body, "ok");
  // The type is tested before get<bool>, which throws on a value of another type.
  if (ok && ok->is_boolean() && ok->get<bool>()) {
    const json* result = member(body, "result");
    return secrets.valid({"Bot: @" + (result ? username_of(*result) : std::string("未知"))});
  }
  return secrets.invalid(message_of(body, {"description"}, "Token 无效"));
}

ordered_json verify_discord(const core::HttpClient& client, const json& form) {
  const std::string token = field(form, "token");
  if (token.empty()) return missing("Bot Token 不能为空");
  Secrets secrets;
  secrets.add(token);
  const std::string base = platform_hosts().discord + "/api/v10";
  const core::HttpHeaders auth{{"Authorization", "Bot " + token}};
  const auto res = send(client, "GET", base + "/users/@me", auth, {}, "Discord", secrets);
  // Tested ahead of the general failure so that a refused token gets its own message. Both status
  // tests come before parsing, as an error reply need not be JSON.
  if (res.status == 401) return secrets.invalid("Bot Token 无效，请检查后重试");
  if (!res.ok()) return secrets.invalid("Discord API 返回异常: " + core::status_text(res.status));
  const json body = parse_body(res, secrets);
  const json* bot = member(body, "bot");
  // A missing or non-boolean flag is treated like false, so the token is refused.
  if (!(bot && bot->is_boolean() && bot->get<bool>())) {
    return secrets.invalid("提供的 Token 不属于 Bot 账号，请使用 Bot Token");
  }
  std::vector<std::string> details{"Bot: @" + username_of(body)};
  const std::string guild = field(form, "guildId");
  if (!guild.empty()) {
    // Stays empty when the request throws, which keeps "no answer" apart from an answer with an
    // error status.
    std::optional<core::HttpResponse> g;
    try {
      core::HttpRequest req;
      req.url = base + "/guilds/" + encode_segment(guild, "_-");
      req.headers = auth;
      g = client.request(req);
    } catch (const std::exception&) {
    }
    // Only these two statuses turn an accepted token into an invalid result. A timeout or a 500
    // merely adds a detail that the server id could not be verified, and the result stays valid.
    if (g && (g->status == 403 || g->status == 404)) {
      return secrets.invalid("无法访问服务器 " + guild + "，请确认 Bot 已加入该服务器");
    }
    if (g && g->ok()) {
      // Stays "?" if a successful reply cannot be parsed or has no string name; the server still
      // counts as reached.
      std::string name = "?";
      try {
        const json gb = json::parse(g->body);
        if (const json* n = member(gb, "name"); n && n->is_string()) name = n->get<std::string>();
      } catch (const json::exception&) {
      }
      details.push_back("服务器: " + name);
    } else {
      details.push_back("服务器 ID 未能验证（网络问题）");
    }
  }
  return secrets.valid(details);
}

ordered_json verify_feishu(const core::HttpClient& client, const json& form) {
  const std::string app_id = field(form, "appId");
  const std::string secret = field(form, "appSecret");
  if (app_id.empty()) return missing("App ID 不能为空");
  if (secret.empty()) return missing("App Secret 不能为空");
  Secrets secrets;
  secrets.add(secret);
  // Only the exact value "lark" selects the Lark host; an absent or different domain means Feishu.
  const std::string& host = field(form, "domain") == "lark" ? platform_hosts().lark : platform_hosts().feishu;
  const auto res = post_json(client, host + "/open-apis/auth/v3/tenant_access_token/internal",
                             json{{"app_id", app_id}, {"app_secret", secret}}, "飞书", secrets);
  const json body = parse_body(res, secrets);
  const json* code = member(body, "code");
  // The JSON library counts unsigned numbers as integers too, so the second branch excludes them
  // and each kind is read with its own type. The string "0" and the float 0.0 are not taken as
  // success.
  const bool zero = code && ((code->is_number_unsigned() && code->get<std::uint64_t>() == 0) ||
                             (code->is_number_integer() && !code->is_number_unsigned() && code->get<std::int64_t>() == 0));
  if (zero) return secrets.valid({"App ID: " + app_id});
  return secrets.invalid(message_of(body, {"msg"}, "凭证无效，请检查 App ID 和 App Secret"));
}

ordered_json verify_dingtalk(const core::HttpClient& client, const json& form) {
  const std::string client_id = field(form, "clientId");
  const std::string secret = field(form, "clientSecret");
  if (client_id.empty()) return missing("Client ID 不能为空");
  if (secret.empty()) return missing("Client Secret 不能为空");
  Secrets secrets;
  secrets.add(secret);
  const auto res = post_json(client, platform_hosts().dingtalk + "/v1.0/oauth2/accessToken",
                             json{{"appKey", client_id}, {"appSecret", secret}}, "钉钉", secrets);
  const json body = parse_body(res, secrets);
  // Either spelling will do, but unlike in verify_qqbot an empty token is no proof.
  if (non_empty_string_member(body, "accessToken") || non_empty_string_member(body, "access_token")) {
    return secrets.valid({"AppKey: " + client_id, "已通过 accessToken 接口校验"});
  }
  return secrets.invalid(message_of(body, {"message", "msg", "errmsg"}, "凭证无效，请检查 Client ID 和 Client Secret"));
}

ordered_json verify_bot_token(const std::string& platform, const json& form) {
  // The checks look up fields without testing the form's type again, so this has to come first.
  if (!form.is_object()) throw CommandError("表单数据格式错误");
  using Check = ordered_json (*)(const core::HttpClient&, const json&);
  // Stays null for a platform without an online check. Names are compared exactly, case included.
  Check check = nullptr;
  if (platform == "qqbot") check = verify_qqbot;
  if (platform == "feishu") check = verify_feishu;
  if (platform == "discord") check = verify_discord;
  if (platform == "telegram") check = verify_telegram;
  if (platform == "dingtalk" || platform == "dingtalk-connector") check = verify_dingtalk;
  // Built before `check` is tested, so a client that cannot be set up is reported even for a
  // platform without an online check.
  std::optional<core::HttpClient> client;
  try {
    client.emplace(build_http_client_opt(kVerifyTimeout, std::nullopt, true));
  } catch (const std::exception& e) {
    throw CommandError(std::string("HTTP 客户端初始化失败: ") + e.what());
  }
  if (!check) return ordered_json{{"valid", true}, {"warnings", ordered_json::array({std::string(kNoOnlineCheck)})}};
  return check(*client, form);
}

void register_messaging_verify_commands() {
  dispatch::register_handler("verify_bot_token", [](const dispatch::Args& a) -> ordered_json {
    return verify_bot_token(a.text("platform"), a.value("form"));
  });
}

}  // namespace commands
