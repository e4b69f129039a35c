// The Hermes configuration commands (model provider in config.yaml and .env, read back, model
// switch, model list of a provider's API) and the gateway address, health and environment
// commands.
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "commands/hermes/config.hpp"
#include "commands/hermes/gateway.hpp"
#include "commands/hermes/providers.hpp"
#include "commands/hermes/runtime.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/json_file.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace hermes {
namespace fs = std::filesystem;
using dispatch::CommandError;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string trimmed(std::string_view s) { return std::string(commands::trim_ws(s)); }

// `id` is the provider after mapping by hermes_env_provider, not the raw argument of the command.
std::string default_model(std::string_view id) {
  if (id == "anthropic") return "claude-sonnet-4-20250514";
  if (id == "openrouter") return "anthropic/claude-sonnet-4-20250514";
  return "gpt-4o";
}

// A value that goes into a line of config.yaml or .env must not add lines to it.
void refuse_line_breaks(std::string_view key, const std::optional<std::string>& value) {
  // The length 3 is given because a string view built from the bare literal would end at its null
  // character and leave that one unchecked. A value like "a\nAPI_SERVER_KEY=b" would otherwise set
  // a second variable.
  if (value && value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw CommandError(fmt::format("参数 {} 不能包含换行符或空字符", key));
  }
}

// A missing and an unreadable file both come back as empty text; the error code is dropped.
std::string read_or_empty(const fs::path& p) {
  std::error_code ec;
  return core::read_file(p, ec).value_or(std::string());
}

// The steps run in a fixed order: arguments, folders, config.yaml, server key, .env, gateway
// restart. There is no rollback, so a failure at the key or at .env leaves the new config.yaml in
// place.
ordered_json configure_hermes(const dispatch::Args& args) {
  const std::string& provider = args.text("provider");
  const std::string& api_key = args.text("apiKey");
  const auto model_arg = args.opt_text("model");
  const auto base_url = args.opt_text("baseUrl");
  // All three values are checked before anything is created or written, so a refused argument
  // changes nothing on disk.
  refuse_line_breaks("apiKey", api_key);
  refuse_line_breaks("model", model_arg);
  refuse_line_breaks("baseUrl", base_url);

  const fs::path home = hermes_home();
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) throw CommandError("创建配置目录失败: " + core::error_text(ec));
  for (const char* sub : {"cron", "sessions", "logs", "memories", "skills", "pairing", "hooks", "image_cache",
                          "audio_cache"}) {
    // Only the home folder itself is required; a subfolder that cannot be made does not stop the
    // configuration.
    std::error_code ignored;
    fs::create_directories(home / sub, ignored);
  }
  // The mapped id, which also depends on the base URL, selects both the default model and the
  // variable names in .env.
  const std::string id = hermes_env_provider(provider, base_url);
  const std::string model = model_arg ? *model_arg : default_model(id);
  const std::string base_line = base_url_line(base_url);

  const fs::path config = home / "config.yaml";
  {
    // Covers the existence check, the read and the write. The enclosing braces release it before
    // .env is locked, so the two locks are not held together here.
    auto lock = core::lock_file(config);
    std::error_code exists_ec;
    std::string text = fs::exists(config, exists_ec) ? merge_hermes_config_yaml(read_or_empty(config), model, base_line)
                                                     : fresh_config_yaml(model, base_url);
    try {
      core::atomic_write(config, text);
    } catch (const std::system_error& e) {
      throw CommandError("写入 config.yaml 失败: " + core::error_text(e.code()));
    }
  }

  std::string server_key;
  try {
    // Both outcomes are good here: a key kept from an earlier run or a new one. Reusing it keeps
    // API_SERVER_KEY the same when the provider is configured again.
    server_key = provisioned_api_server_key();
  } catch (const std::exception& e) {
    throw CommandError(std::string("写入 .env 失败: ") + e.what());
  }
  const EnvEdit edit = hermes_env_edit(id, api_key, base_url, server_key);
  const fs::path env_file = home / ".env";
  {
    auto lock = core::lock_file(env_file);
    std::error_code exists_ec;
    // An existing file keeps its foreign lines. A new one holds just the written pairs, so there
    // is nothing to remove.
    std::string text = fs::exists(env_file, exists_ec) ? merge_env_file(read_or_empty(env_file), edit.remove, edit.write)
                                                       : new_env_file(edit.write);
    try {
      // Owner-only mode, because the file holds the provider's key and the server key in plain
      // text.
      core::atomic_write(env_file, text, 0600);
    } catch (const std::system_error& e) {
      throw CommandError("写入 .env 失败: " + core::error_text(e.code()));
    }
    ::chmod(env_file.c_str(), 0600);
  }

  // Only a local gateway that is answering now gets restarted, so that it picks up the new files.
  // A stopped one stays stopped, and a remote one is not even probed, since the address is tested
  // first.
  if (hermes_gateway_url_is_local() && gateway_quick_health_check()) {
    try {
      // A failed stop is ignored: the start is tried regardless, and its result decides the
      // message.
      hermes_gateway_action("stop");
    } catch (const std::exception&) {
    }
    try {
      hermes_gateway_action("start");
      return "配置已保存，并已自动重启 Gateway";
    } catch (const std::exception& e) {
      // Returned rather than thrown, because both files are already saved and the command has done
      // its main work.
      return std::string("配置已保存，但 Gateway 自动重启失败: ") + e.what();
    }
  }
  return "配置已保存";
}

// Strips double quotes only, unlike the helper in config.cpp: 'x' in single quotes keeps them.
std::string unquote(std::string_view v) {
  v = commands::trim_ws(v);
  while (v.starts_with('"')) v.remove_prefix(1);
  while (v.ends_with('"')) v.remove_suffix(1);
  return std::string(v);
}

ordered_json hermes_read_config(const dispatch::Args&) {
  const fs::path home = hermes_home();
  const fs::path config = home / "config.yaml";
  try {
    // The repair is optional here: if it fails, the file is read as it stands.
    sanitize_hermes_config_file_if_needed(config);
  } catch (const std::exception&) {
  }
  std::string model, base_url, provider;
  {
    std::string text = read_or_empty(config);
    bool in_block = false;
    for (std::string_view line : core::split_lines(text)) {
      std::string_view t = commands::trim_ws(line);
      const bool top = !line.starts_with("  ") && !line.starts_with('\t');
      if (top && t.starts_with("model:")) {
        in_block = true;
        std::string rest = unquote(t.substr(6));
        // An inline value that contains a colon, such as `{default: x}`, is not taken for a model
        // name. The block is opened either way.
        if (!rest.empty() && rest.find(':') == std::string::npos) model = rest;
        continue;
      }
      if (!in_block || t.empty()) continue;
      // These keys may come in any order, and a repeated one overrides the earlier. Comments and
      // list items are passed over; any other key closes the block, so a `base_url:` after it is
      // not read.
      if (t.starts_with("default:")) model = unquote(t.substr(8));
      else if (t.starts_with("base_url:")) base_url = unquote(t.substr(9));
      else if (t.starts_with("provider:")) provider = unquote(t.substr(9));
      else if (!t.starts_with('#') && !t.starts_with('-')) in_block = false;
    }
  }
  EnvMap env;
  const std::string env_text = read_or_empty(home / ".env");
  for (std::string_view line : core::split_lines(env_text)) {
    std::string_view t = commands::trim_ws(line);
    auto eq = t.find('=');
    if (t.empty() || t.starts_with('#') || eq == std::string_view::npos) continue;
    // Split at the first "=", so "A=b=c" gives the value "b=c". A later line with the same name
    // replaces the earlier one.
    env[trimmed(t.substr(0, eq))] = std::string(t.substr(eq + 1));
  }
  // Without a `provider:` line the provider is inferred, first from the base URL and only then
  // from the variables set in .env.
  if (provider.empty()) {
    if (auto p = hermes_provider_from_base_url(base_url)) provider = *p;
    else if (auto q = hermes_provider_from_env(env)) provider = *q;
  }
  if (base_url.empty()) {
    bool found = false;
    // The variable of the known provider comes first, and it has to be non-empty to count.
    if (auto var = hermes_base_url_env_key(hermes_env_provider(provider, std::nullopt))) {
      auto it = env.find(*var);
      if (it != env.end() && !it->second.empty()) {
        base_url = it->second;
        found = true;
      }
    }
    if (!found) {
      // The fallback goes by this fixed order, not by the order of lines in .env. The first
      // variable that is present ends the search, even if its value is empty.
      for (const char* var : {"OPENROUTER_BASE_URL", "OPENAI_BASE_URL", "KIMI_BASE_URL", "GEMINI_BASE_URL",
                              "GLM_BASE_URL", "MINIMAX_CN_BASE_URL", "MINIMAX_BASE_URL", "DEEPSEEK_BASE_URL",
                              "XAI_BASE_URL", "DASHSCOPE_BASE_URL", "ANTHROPIC_BASE_URL"}) {
        if (auto it = env.find(var); it != env.end()) {
          base_url = it->second;
          break;
        }
      }
    }
  }
  const std::string ui = hermes_ui_provider(provider, base_url);
  // The id shown to the user is mapped back to the .env id before the lookup, because keys are
  // stored under the latter.
  const std::string key = hermes_read_api_key_from_env(env, hermes_env_provider(ui, base_url));
  auto slash = model.find('/');
  ordered_json out;
  // Only the part up to the first slash is cut: "openrouter/a/b" becomes "a/b". `model_raw` keeps
  // the full name.
  out["model"] = slash == std::string::npos ? model : model.substr(slash + 1);
  out["model_raw"] = model;
  out["base_url"] = base_url;
  out["provider"] = ui;
  out["api_key"] = key;
  std::error_code ec;
  out["config_exists"] = fs::exists(config, ec);
  return out;
}

ordered_json hermes_update_model(const dispatch::Args& args) {
  const std::string& model = args.text("model");
  refuse_line_breaks("model", model);
  const fs::path config = hermes_home() / "config.yaml";
  // Held from the read to the write, so a configuration running at the same time cannot have its
  // changes overwritten with older text.
  auto lock = core::lock_file(config);
  std::error_code ec;
  auto text = core::read_file(config, ec);
  // Unlike configure_hermes, this command does not create the file; a missing one is an error.
  if (!text) throw CommandError("读取 config.yaml 失败: " + core::error_text(ec));
  std::vector<std::string> lines;
  bool replaced = false;
  for (std::string_view line : core::split_lines(*text)) {
    std::string_view t = commands::trim_ws(line);
    if (!replaced && t.starts_with("default:")) {
      // The indentation is carried over: in "  default: a" the first other character is at 2, so
      // the new line starts with two spaces and stays inside its block.
      size_t indent = line.find_first_not_of(" \t");
      if (indent == std::string_view::npos) indent = line.size();
      lines.push_back(std::string(indent, ' ') + "default: " + model);
      replaced = true;
    } else {
      lines.emplace_back(line);
    }
  }
  // Thrown before the write, so the file is left untouched when there is no line to replace.
  if (!replaced) throw CommandError("config.yaml 中未找到 model.default 字段");
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  try {
    core::atomic_write(config, out);
  } catch (const std::system_error& e) {
    throw CommandError("写入 config.yaml 失败: " + core::error_text(e.code()));
  }
  return "模型已切换为 " + model;
}

// At most `limit` bytes of `text`, cut back to the start of a character the limit falls into.
std::string cut_at_char(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // Continuation bytes of UTF-8 have the form 10xxxxxx. With limit 200 and a three-byte character
  // at 199 to 201, byte 200 is a continuation, so `n` moves to 199 and the whole character is left
  // out. Reading text[limit] is in range because the text is longer than the limit.
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

ordered_json hermes_fetch_models(const dispatch::Args& args) {
  std::string base = args.text("baseUrl");
  const std::string& key = args.text("apiKey");
  const std::string type = args.opt_text("apiType").value_or("openai");
  // Optional, so that a failure to build the client can be caught and reported apart from a failed
  // request.
  std::optional<core::HttpClient> client;
  try {
    core::HttpClientOptions o;
    o.timeout = std::chrono::milliseconds(15000);
    o.env_proxy_discovery = false;
    client.emplace(o);
  } catch (const std::exception& e) {
    throw CommandError(std::string("HTTP client error: ") + e.what());
  }
  while (base.ends_with('/')) base.pop_back();
  for (std::string_view suffix : {"/chat/completions", "/completions", "/responses", "/messages", "/models"}) {
    if (base.ends_with(suffix)) base.resize(base.size() - suffix.size());
  }
  core::HttpRequest req;
  if (type == "anthropic-messages") {
    if (!base.ends_with("/v1")) base += "/v1";
    req.url = base + "/models";
    req.headers = {{"anthropic-version", "2023-06-01"}, {"x-api-key", key}};
  } else if (type == "google-generative-ai" || type == "google-gemini") {
    req.url = base + "/models?key=" + key;
  } else {
    req.url = base + "/models";
    req.headers = {{"Authorization", "Bearer " + key}};
  }
  core::HttpResponse res;
  try {
    res = client->request(req);
  } catch (const std::exception& e) {
    std::string text = e.what();
    // The Gemini form carries the key in its query: it must not surface in a message.
    if (!key.empty()) {
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), "***");
    }
    throw CommandError("请求失败: " + text);
  }
  // The body may be a long error page, so the message carries at most 200 bytes of it.
  if (!res.ok()) throw CommandError(fmt::format("HTTP {}: {}", res.status, cut_at_char(res.body, 200)));
  json body;
  try {
    body = json::parse(res.body);
  } catch (const std::exception& e) {
    throw CommandError("JSON 解析失败: " + core::json_error_text(e));
  }
  std::vector<std::string> ids;
  // The substring covers both Google types of the request branch above. Their answer lists
  // `models` with a `name`, the other forms list `data` with an `id`.
  const bool google = type.find("google") != std::string::npos;
  const char* list_key = google ? "models" : "data";
  const char* item_key = google ? "name" : "id";
  // JSON of another shape yields an empty list rather than an error, and entries without a string
  // id are skipped.
  if (body.is_object()) {
    auto list = body.find(list_key);
    if (list != body.end() && list->is_array()) {
      for (const auto& item : *list) {
        if (!item.is_object()) continue;
        auto v = item.find(item_key);
        if (v == item.end() || !v->is_string()) continue;
        std::string id = v->get<std::string>();
        if (google) {
          // Seven is the length of "models/", so "models/gemini-pro" becomes "gemini-pro".
          for (size_t at; (at = id.find("models/")) != std::string::npos;) id.erase(at, 7);
        }
        ids.push_back(std::move(id));
      }
    }
  }
  // Sorted by bytes, so capitals come before small letters; duplicates are kept.
  std::sort(ids.begin(), ids.end());
  return ids;
}

ordered_json hermes_health_check(const dispatch::Args&) {
  // hermes_gateway_url drops trailing slashes from the panel setting, so a setting that ends in
  // "/" does not lead to "//health".
  const std::string url = hermes_gateway_url() + "/health";
  std::optional<core::HttpClient> client;
  try {
    client.emplace(commands::build_http_client_opt(std::chrono::milliseconds(5000), "Tavlin", true));
  } catch (const std::exception& e) {
    throw CommandError(std::string("HTTP 客户端创建失败: ") + e.what());
  }
  core::HttpResponse res;
  try {
    res = client->request(core::HttpRequest{.url = url});
  } catch (const std::exception& e) {
    throw CommandError(std::string("Gateway 不可达: ") + e.what());
  }
  if (!res.ok()) throw CommandError("Gateway 返回 HTTP " + core::status_text(res.status));
  std::string error;
  auto value = core::parse_json_strict(res.body, error);
  // An answer that is not valid JSON still counts as healthy and gives null; only a failed request
  // or a bad status is an error.
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// An absolute http(s) URL with a host: the gateway's bearer key is sent there.
bool valid_gateway_url(const std::string& url) {
  const std::string lower = core::ascii_lower(url);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return false;
  const size_t authority = lower.find("://") + 3;
  if (authority >= url.size() || url[authority] == '/' || url[authority] == '?' || url[authority] == '#') return false;
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and fail
  // the test for control characters.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  auto host = core::url_host(url);
  return host && !host->empty();
}

ordered_json hermes_set_gateway_url(const dispatch::Args& args) {
  std::optional<std::string> url;
  // A missing or blank argument leaves `url` empty, which below means clearing the setting.
  if (auto given = args.opt_text("url")) {
    std::string t = trimmed(*given);
    if (!t.empty()) url = t;
  }
  if (url && !valid_gateway_url(*url)) throw CommandError("无效的 Gateway URL: " + *url);
  const fs::path file = commands::panel_config_path();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  try {
    core::update_json_file(file, [&](std::optional<json> current) -> std::optional<json> {
      // A missing file starts as an empty object. Everything else in an existing one is carried
      // over, since the whole root is returned.
      json root = current.value_or(json::object());
      // A root of another type is refused rather than replaced, which would discard the user's
      // settings. The Parse step selects the read-failure prefix in the handler below.
      if (!root.is_object()) throw core::JsonFileError(core::JsonFileError::Step::Parse, "settings file is not a JSON object");
      // A missing or wrongly typed `hermes` entry is made an object first, because setting or
      // erasing a key needs one.
      if (!root.contains("hermes") || !root["hermes"].is_object()) root["hermes"] = json::object();
      if (url) root["hermes"]["gatewayUrl"] = *url;
      else root["hermes"].erase("gatewayUrl");
      return root;
    });
  } catch (const core::JsonFileError& e) {
    using Step = core::JsonFileError::Step;
    const char* prefix = e.step == Step::Serialize ? "序列化失败: " : e.step == Step::Write ? "写入配置失败: " : "读取配置失败: ";
    throw CommandError(prefix + std::string(e.what()));
  }
  // Read back from the settings instead of echoing the argument, so the message shows the address
  // in effect, including the default after the setting was cleared.
  return "Gateway URL 已设置: " + hermes_gateway_url();
}

ordered_json hermes_detect_environments(const dispatch::Args&) {
  ordered_json report;
  report["wsl2"] = {{"available", false}};
  ordered_json docker;
  docker["available"] = false;
  try {
    // Each run has the probe time limit: a Docker engine that hangs reads as not available.
    auto info = core::run_process(core::ProcessRequest{
        .program = "docker", .args = {"info", "--format", "{{.ServerVersion}}"}, .timeout = probe_timeout()});
    // The docker program ran but reported a failure, for instance because its engine is not
    // running; this reads the same as Docker not being there.
    if (info.exit_code != 0) {
      report["docker"] = docker;
      return report;
    }
    docker["available"] = true;
    docker["version"] = trimmed(info.out);
  } catch (const core::SpawnError&) {
    // The program could not be started at all, for instance because it is not installed.
    report["docker"] = docker;
    return report;
  }
  try {
    auto ps = core::run_process(core::ProcessRequest{
        .program = "docker",
        .args = {"ps", "--format", "{{.ID}}\t{{.Names}}\t{{.Image}}\t{{.Ports}}\t{{.Status}}", "--filter", "status=running"},
        .timeout = probe_timeout()});
    ordered_json containers = ordered_json::array();
    for (std::string_view line : core::split_lines(ps.out)) {
      const std::string lower = core::ascii_lower(line);
      // The whole line is searched, so a match in the name, image or port mapping is enough. 8642
      // is the default gateway port and finds containers whose names do not mention the agent.
      if (lower.find("hermes") == std::string::npos && lower.find("8642") == std::string::npos) continue;
      std::vector<std::string> fields;
      // The format string above puts tabs between the columns, so spaces inside the ports or
      // status text do not split a field.
      for (size_t start = 0;;) {
        size_t tab = line.find('\t', start);
        fields.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
      }
      // Pads a short line with empty strings so that the five reads below stay in range; max keeps
      // a longer list from being cut.
      fields.resize(std::max<size_t>(fields.size(), 5));
      ordered_json entry;
      entry["id"] = fields[0];
      entry["name"] = fields[1];
      entry["image"] = fields[2];
      entry["ports"] = fields[3];
      entry["status"] = fields[4];
      containers.push_back(entry);
    }
    // The key appears only when a container matched, so readers must expect it to be absent.
    if (!containers.empty()) docker["hermesContainers"] = containers;
  } catch (const core::SpawnError&) {
  }
  // A failed listing still reports Docker as available with its version, since the first run has
  // already proved that.
  report["docker"] = docker;
  return report;
}

}  // namespace

// The handlers have internal linkage, so registering them here by name is what makes them
// reachable from outside.
void register_configure_commands() {
  dispatch::register_handler("configure_hermes", configure_hermes);
  dispatch::register_handler("hermes_read_config", hermes_read_config);
  dispatch::register_handler("hermes_update_model", hermes_update_model);
  dispatch::register_handler("hermes_fetch_models", hermes_fetch_models);
  dispatch::register_handler("hermes_health_check", hermes_health_check);
  dispatch::register_handler("hermes_set_gateway_url", hermes_set_gateway_url);
  dispatch::register_handler("hermes_detect_environments", hermes_detect_environments);
}

}  // namespace hermes
