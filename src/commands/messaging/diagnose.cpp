// QQ channel diagnosis: six checks in a fixed order over the stored configuration, QQ's credential
// endpoint and the local gateway, each with its verdict and an explanation, plus three standing
// hints. A failed check never stops the later ones; the command reads and probes, nothing more.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "commands/config/store.hpp"
#include "commands/messaging/messaging.hpp"
#include "commands/panel/panel.hpp"
#include "core/http.hpp"
#include "core/net_probe.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {

using dispatch::CommandError;

namespace {

constexpr std::string_view kFaqUrl = "https://q.qq.com/qqbot/openclaw/faq.html";
constexpr std::chrono::milliseconds kCredentialTimeout{15000};
constexpr std::chrono::milliseconds kHealthTimeout{3000};
// The success text of the TCP check says 2 seconds in words, so the two have to change together.
constexpr std::chrono::milliseconds kTcpTimeout{2000};

// Gives the checks one shape. diagnose_qqbot_channel reads `ok` back as a boolean to work out the
// overall verdict.
ordered_json check(std::string_view id, bool ok, std::string_view title, std::string_view detail) {
  return ordered_json{{"id", id}, {"ok", ok}, {"title", title}, {"detail", detail}};
}

// The node at `path` of the document, or nothing when a step is missing or not an object.
const json* at_path(const json& doc, std::initializer_list<const char*> path) {
  // The pointer leads into `doc` and is valid only as long as `doc` is. The final node may be of
  // any type, so callers test it before reading.
  const json* node = &doc;
  for (const char* key : path) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

// Non-text items are skipped without leaving a doubled separator: "a", 5, "b" joined with "; "
// gives "a; b".
std::string join_texts(const json& items, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!item.is_string()) continue;
    if (!first) out += separator;
    out += item.get<std::string>();
    first = false;
  }
  return out;
}

// Builds the client for either the outside credential call or the local probe. Setup failures of
// both kinds become a CommandError with the same message prefix.
core::HttpClient build_client(std::chrono::milliseconds timeout, bool loopback) {
  try {
    if (!loopback) return build_http_client_opt(timeout, std::nullopt, true);
    // The probe of our own gateway never goes through a proxy.
    core::HttpClientOptions options;
    options.timeout = timeout;
    options.env_proxy_discovery = false;
    return core::HttpClient(std::move(options));
  } catch (const std::exception& e) {
    throw CommandError(std::string("HTTP 客户端初始化失败: ") + e.what());
  }
}

// Reads the credentials through read_platform_config, so the diagnosis follows the same account
// and token rules as the form. It then lets verify_qqbot try them.
ordered_json credentials_check(const std::optional<std::string>& account_id) {
  const ordered_json stored = read_platform_config("qqbot", account_id);
  const bool exists = stored.contains("exists") && stored["exists"].is_boolean() && stored["exists"].get<bool>();
  if (!exists) {
    return check("credentials", false, "QQ 凭证已写入配置",
                 "未在 openclaw.json 中找到 qqbot 渠道配置，请先在「消息渠道」页完成接入并保存。");
  }
  json values = json::object();
  // The stored reply is an ordered_json while verify_qqbot is given a plain json, so the values
  // are converted by way of their text form.
  if (stored.contains("values") && stored["values"].is_object()) values = json::parse(stored["values"].dump());
  constexpr std::string_view title = "QQ 开放平台凭证（getAppAccessToken）";
  const core::HttpClient client = build_client(kCredentialTimeout, false);
  ordered_json result;
  try {
    result = verify_qqbot(client, values);
  } catch (const CommandError& e) {
    // A CommandError from the verification becomes this check's failure text, so the remaining
    // checks still run.
    return check("credentials", false, title, e.what());
  }
  if (result.contains("valid") && result["valid"].is_boolean() && result["valid"].get<bool>()) {
    std::string detail = result.contains("details") ? join_texts(result["details"], " · ") : "";
    // A valid result without any detail text still gets an explanation.
    if (detail.empty()) detail = "AppID / ClientSecret 可通过腾讯接口换取 access_token。";
    return check("credentials", true, title, detail);
  }
  const bool listed = result.contains("errors") && result["errors"].is_array();
  return check("credentials", false, title, listed ? join_texts(result["errors"], "；") : "凭证校验失败");
}

ordered_json channel_enabled_check(const json& doc) {
  const json* enabled = at_path(doc, {"channels", "qqbot", "enabled"});
  // Only an explicit `false` fails. A missing section, a missing flag and a non-boolean value all
  // count as enabled.
  const bool on = !(enabled && enabled->is_boolean() && !enabled->get<bool>());
  return check("qq_channel_enabled", on, "配置中 QQ 渠道已启用",
               on ? "channels.qqbot.enabled 为 true（或未显式关闭）。"
                  : "channels.qqbot.enabled 为 false，Gateway 不会连接 QQ，请在渠道卡片中启用。");
}

ordered_json chat_completions_check(const json& doc) {
  const json* enabled = at_path(doc, {"gateway", "http", "endpoints", "chatCompletions", "enabled"});
  // The default is the reverse of the channel flag's: the endpoint counts as on only when the flag
  // is present and true. Saving the QQ channel sets it through ensure_chat_completions_enabled.
  const bool on = enabled && enabled->is_boolean() && enabled->get<bool>();
  return check("chat_completions", on, "Gateway HTTP · chatCompletions 端点",
               on ? "gateway.http.endpoints.chatCompletions.enabled 已开启。"
                  : "未启用 chatCompletions 时，QQ 机器人常见表现是无法正常回复或返回 405。");
}

ordered_json http_check(std::uint16_t port, bool reachable) {
  constexpr std::string_view title = "Gateway HTTP 健康探测";
  // With the port closed, both requests would fail too, so the check reports failure at once and
  // says it was skipped.
  if (!reachable) return check("gateway_http", false, title, "已跳过（TCP 未连通）。");
  const core::HttpClient client = build_client(kHealthTimeout, true);
  std::string detail;
  // The paths are tried in order and the first good answer ends the check. If the first gives 404
  // and the second 200, the check passes. If neither does, `detail` describes the second attempt
  // only.
  for (const char* path : {"/__api/health", "/health"}) {
    core::HttpRequest req;
    req.url = fmt::format("http://127.0.0.1:{}{}", port, path);
    try {
      const auto res = client.request(req);
      detail = fmt::format("GET {} -> HTTP {}", req.url, core::status_text(res.status));
      // Redirects count as healthy: 200 and 302 pass, while 404 and 500 lead on to the next path.
      if (res.status >= 200 && res.status <= 399) return check("gateway_http", true, title, detail);
    } catch (const std::exception& e) {
      // A failed request is only recorded here, so the loop goes on to the next path.
      detail = fmt::format("请求 {} 失败: {}", req.url, e.what());
    }
  }
  return check("gateway_http", false, title, detail);
}

// Runs the checks in the order the page receives them and gathers them into one report. The port
// is read once, so the probes and the texts name the same one.
ordered_json diagnose_qqbot_channel(const std::optional<std::string>& account_id) {
  const std::uint16_t port = gateway_listen_port();
  json doc = json::object();
  try {
    doc = read_openclaw_config();
  } catch (const std::exception&) {
  }
  ordered_json checks = ordered_json::array();
  checks.push_back(credentials_check(account_id));
  checks.push_back(channel_enabled_check(doc));
  checks.push_back(chat_completions_check(doc));
  const auto [plugin_ok, plugin_detail] = qqbot_plugin_diagnose(doc);
  checks.push_back(check("qq_plugin", plugin_ok, "QQ 机器人插件（qqbot / openclaw-qqbot）", plugin_detail));
  // tcp_probe gives a result that tests true when the connection fails, hence the negation.
  const bool reachable = !core::tcp_probe("127.0.0.1", port, kTcpTimeout);
  checks.push_back(check("gateway_tcp", reachable, fmt::format("本机 Gateway 端口 {}（TCP）", port),
                         reachable ? fmt::format("2 秒内可连接到 127.0.0.1:{}。", port)
                                   : fmt::format("无法连接 127.0.0.1:{}。QQ 提示「灵魂不在线」时，最常见原因是本机 "
                                                 "Gateway 未运行或端口未监听。",
                                                 port)));
  // Must follow the TCP probe, whose result decides whether any request is sent.
  checks.push_back(http_check(port, reachable));
  bool ready = true;
  // One failed check is enough to make the overall verdict false, and a skipped HTTP check counts
  // as failed.
  for (const auto& c : checks) ready = ready && c["ok"].get<bool>();
  const std::string faq(kFaqUrl);
  return ordered_json{
      {"platform", "qqbot"},
      {"gatewayPort", port},
      {"faqUrl", faq},
      {"checks", std::move(checks)},
      {"overallReady", ready},
      {"userHints",
       ordered_json::array({"QQ 客户端提示「灵魂不在线」通常表示腾讯侧能收到消息，但本机 OpenClaw Gateway "
                            "未就绪或 QQ 长连接未建立。",
                            fmt::format("请确认 Gateway 已启动，且配置中的 gateway.port（当前 {}）与实际监听端口一致。", port),
                            "如仍异常，请继续对照官方 FAQ：" + faq})}};
}

}  // namespace

// Passes only when three things hold: the plugin is installed, `plugins.allow` contains "qqbot",
// and its entry is not disabled. The detail text lists each of them, whatever the verdict.
std::pair<bool, std::string> qqbot_plugin_diagnose(const json& document) {
  const auto [installed, directory] = qqbot_extension_installed();
  bool has_qqbot = false;
  bool has_openclaw_qqbot = false;
  if (const json* allow = at_path(document, {"plugins", "allow"}); allow && allow->is_array()) {
    for (const auto& item : *allow) {
      if (!item.is_string()) continue;
      // Names are matched exactly. "openclaw-qqbot" is tracked separately because it does not
      // satisfy the check and only leads to a more precise hint.
      has_qqbot = has_qqbot || item == "qqbot";
      has_openclaw_qqbot = has_openclaw_qqbot || item == "openclaw-qqbot";
    }
  }
  const json* entry = at_path(document, {"plugins", "entries", "qqbot", "enabled"});
  // A missing or non-boolean flag counts as enabled; only an explicit `false` disables the entry.
  const bool entry_enabled = !(entry && entry->is_boolean()) || entry->get<bool>();
  auto word = [](bool b) { return b ? "true" : "false"; };
  std::string detail = fmt::format(
      "本地扩展：{}（目录：{}）；plugins.allow：qqbot={}、误识别 openclaw-qqbot={}；plugins.entries.qqbot 未禁用={}",
      installed ? "已检测到插件文件" : "未检测到（~/.openclaw/extensions/openclaw-qqbot 或旧版 …/qqbot）",
      directory.value_or("—"), word(has_qqbot), word(has_openclaw_qqbot), word(entry_enabled));
  // Adds at most one hint. Other failures, such as a plugin that is not installed although "qqbot"
  // is allowed, are explained by the list above alone.
  if (has_openclaw_qqbot && !has_qqbot) {
    detail += "。plugins.allow 仅有 openclaw-qqbot 不够，需包含 qqbot。";
  } else if (installed && has_qqbot && !entry_enabled) {
    detail += "。plugins.entries.qqbot 已存在但被禁用，请启用后重试。";
  }
  return {installed && has_qqbot && entry_enabled, detail};
}

// Platforms other than "qqbot" are refused with an error, so an unsupported one cannot be mistaken
// for a channel that passed.
ordered_json diagnose_channel(const std::string& platform, const std::optional<std::string>& account_id) {
  if (platform == "qqbot") return diagnose_qqbot_channel(account_id);
  throw CommandError("暂不支持平台「" + platform + "」的深度诊断（当前仅实现 qqbot）");
}

void register_messaging_diagnose_commands() {
  // The account id is passed on unchanged; a blank one is treated as none once
  // read_platform_config receives it.
  dispatch::register_handler("diagnose_channel", [](const dispatch::Args& a) -> ordered_json {
    return diagnose_channel(a.text("platform"), a.opt_text("accountId"));
  });
}

}  // namespace commands
