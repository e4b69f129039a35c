// `list_remote_models` and `test_model`: one request each, sent from the backend through the
// model-traffic proxy policy, answered with one text or one error text.
#include <algorithm>

#include "commands/models/probe.hpp"
#include "commands/panel/panel.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
using dispatch::CommandError;

namespace {

// Guards g_timings. The test setter and timings() both take it, so a reader never gets a new list
// limit together with an old test limit.
std::mutex g_timings_mutex;
ModelProbeTimings g_timings;

// Returns a copy, so the lock is gone before a request starts and a call keeps the limits it began
// with.
ModelProbeTimings timings() {
  std::lock_guard lock(g_timings_mutex);
  return g_timings;
}

// "15" for whole seconds, "0.3" for a test's shorter limit.
core::HttpClient model_client(std::chrono::milliseconds limit) {
  try {
    return build_http_client_no_proxy(limit, std::nullopt);
  } catch (const std::exception& e) {
    // Rewrapped so that a client that can't be built reaches the page as a CommandError, like the
    // failures of the exchange itself.
    throw CommandError(std::string("创建 HTTP 客户端失败: ") + e.what());
  }
}

struct Reply {
  long status = 0;
  std::string body;
};

// Texts of a failed exchange, per command.
struct SendFailureTexts {
  std::string timeout;
  std::string connect_prefix;
};

// Sends `req`; the body is read as text, and a body that breaks off after the status arrived
// counts as empty rather than as a failed request.
Reply exchange(const core::HttpClient& client, const core::HttpRequest& req, const SendFailureTexts& texts) {
  // Filled by the chunk callback, so it stays empty until the callback has run once. The handler
  // below uses it to tell a reply that broke off from a request that got no answer.
  std::optional<long> status;
  std::string body;
  try {
    auto head = client.stream(req, [&](const core::HttpResponse& h, std::string_view chunk) {
      status = h.status;
      body.append(chunk);
      return true;
    });
    // The status comes from the finished call, since the callback need not have run for an empty
    // body. Bytes that aren't UTF-8 are replaced, so the text can be quoted in an error message.
    return {head.status, core::utf8_lossy(body)};
  } catch (const core::HttpError& e) {
    // Text received so far is dropped. After a 200 that breaks off, list_remote_models finds no
    // ids and throws its empty-list error, while test_model still returns its plain
    // acknowledgement.
    if (status) return {*status, std::string()};
    // The client's texts show URLs only masked, so a key in the query never reaches the page.
    switch (e.kind()) {
      case core::HttpErrorKind::Timeout:
        throw CommandError(texts.timeout);
      case core::HttpErrorKind::Connect:
      case core::HttpErrorKind::Dns:
      case core::HttpErrorKind::Proxy:
      case core::HttpErrorKind::Tls:
        throw CommandError(texts.connect_prefix + e.what());
      default:
        throw CommandError(std::string("请求失败: ") + e.what());
    }
  } catch (const std::exception& e) {
    // Catches what is not an HttpError. The CommandErrors thrown in the handler above don't come
    // through here, because handlers of one try block don't catch each other's exceptions.
    throw CommandError(std::string("请求失败: ") + e.what());
  }
}

core::HttpRequest with_header(core::HttpRequest req, std::string name, std::string value) {
  req.headers.emplace_back(std::move(name), std::move(value));
  return req;
}

core::HttpRequest openai_auth(core::HttpRequest req, const std::string& api_key) {
  // An empty key sends no header at all, rather than "Bearer " with nothing after it.
  if (api_key.empty()) return req;
  return with_header(std::move(req), "Authorization", "Bearer " + api_key);
}

core::HttpRequest anthropic_headers(core::HttpRequest req, const std::string& api_key, const std::string& base) {
  return add_anthropic_auth(with_header(std::move(req), "anthropic-version", "2023-06-01"), api_key, base);
}

// Accepts two list shapes: a "data" array of objects with "id", or a "models" array of objects
// with "name". Entries without a text in that field are skipped, duplicates are kept, and another
// shape gives an empty list.
std::vector<std::string> model_ids(const json& list) {
  std::vector<std::string> ids;
  if (!list.is_object()) return ids;
  if (auto data = list.find("data"); data != list.end() && data->is_array()) {
    for (const auto& entry : *data) {
      // The contains() test must come first: the entry is const, and operator[] on a const object
      // may not be used with an absent key.
      if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) ids.push_back(entry["id"]);
    }
    // A "data" array decides the result even when it yields no ids; "models" is then not looked
    // at.
    return ids;
  }
  if (auto models = list.find("models"); models != list.end() && models->is_array()) {
    // The prefix has to go because test_model puts "/models/" before the id itself and escapes the
    // id's slashes. "models/abc" becomes "abc", and so does "models/models/abc".
    static constexpr std::string_view kPrefix = "models/";
    for (const auto& entry : *models) {
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
      std::string_view name = entry["name"].get_ref<const std::string&>();
      while (name.starts_with(kPrefix)) name.remove_prefix(kPrefix.size());
      ids.emplace_back(name);
    }
  }
  return ids;
}

}  // namespace

void set_model_probe_timings_for_tests(const ModelProbeTimings& t) {
  std::lock_guard lock(g_timings_mutex);
  g_timings = t;
}

std::vector<std::string> list_remote_models(const std::string& base_url, const std::string& api_key,
                                            const std::optional<std::string>& api_type) {
  // Read once, so the client's limit and the seconds named in the timeout text agree.
  const auto limit = timings().list;
  const std::string type = normalize_model_api_type(api_type);
  const std::string base = normalize_base_url_for_api(base_url, api_type);
  core::HttpClient client = model_client(limit);

  core::HttpRequest req;
  req.method = "GET";
  if (type == kApiGemini) {
    // This dialect carries the key in the query instead of a header, so it is escaped to keep a
    // "&" or "#" in it from ending the value.
    req.url = base + "/models?key=" + url_component(api_key);
  } else if (type == kApiAnthropic) {
    req.url = base + "/models";
    req = anthropic_headers(std::move(req), api_key, base);
  } else {
    req.url = base + "/models";
    req = openai_auth(std::move(req), api_key);
  }

  // With the default limit of 15000 ms the timeout text says "15s".
  Reply reply = exchange(client, req,
                         {fmt::format("请求超时 ({}s)，该服务商可能不支持模型列表接口", seconds_text(limit)),
                          "连接失败，请检查接口地址是否正确: "});
  // Every status outside 200 to 299 is a failure here, whereas test_model turns most of them into
  // a warning.
  if (reply.status < 200 || reply.status > 299) {
    throw CommandError("获取模型列表失败: " + extract_error_message(reply.body, reply.status));
  }
  // Parsing without exceptions: a body that isn't JSON, such as an HTML page, gives a discarded
  // value and so counts as an empty list.
  json list = json::parse(reply.body, nullptr, false);
  std::vector<std::string> ids = list.is_discarded() ? std::vector<std::string>() : model_ids(list);
  // Upholds the promise that the result is never empty. Broken JSON, an unknown shape and a truly
  // empty list all end here.
  if (ids.empty()) throw CommandError("该服务商返回了空的模型列表，可能不支持 /models 接口");
  // Byte order puts capitals before small letters, so "Zeta" comes before "alpha".
  std::stable_sort(ids.begin(), ids.end());
  return ids;
}

std::string test_model(const std::string& base_url, const std::string& api_key, const std::string& model_id,
                       const std::optional<std::string>& api_type) {
  const auto limit = timings().test;
  const std::string type = normalize_model_api_type(api_type);
  const std::string base = normalize_base_url_for_api(base_url, api_type);
  core::HttpClient client = model_client(limit);

  core::HttpRequest req;
  req.method = "POST";
  req.headers.emplace_back("Content-Type", "application/json");
  // Keeps insertion order, so the fields are sent in the order in which they are set below.
  ordered_json body;
  if (type == kApiGemini) {
    // Both go into the URL escaped: a key or id holding "&", "#", "/" or "?" must not change the
    // request's path or query.
    req.url = base + "/models/" + url_component(model_id) + ":generateContent?key=" + url_component(api_key);
    // Gives {"contents":[{"role":"user","parts":[{"text":"Hi"}]}]}. array() is spelled out because
    // the JSON library would otherwise read a brace list of key and value pairs as an object.
    body["contents"] = ordered_json::array({{{"role", "user"}, {"parts", ordered_json::array({{{"text", "Hi"}}})}}});
  } else {
    body["model"] = model_id;
    body["messages"] = ordered_json::array({{{"role", "user"}, {"content", "Hi"}}});
    body["max_tokens"] = 16;
    if (type == kApiAnthropic) {
      req.url = base + "/messages";
      req = anthropic_headers(std::move(req), api_key, base);
    } else {
      // The reply is parsed below as one JSON document, which a stream of events would not be.
      body["stream"] = false;
      req.url = base + "/chat/completions";
      req = openai_auth(std::move(req), api_key);
    }
  }
  req.body = body.dump();

  Reply reply = exchange(client, req, {fmt::format("请求超时 ({}s)", seconds_text(limit)), "连接失败: "});
  // Only these two statuses throw once a reply has arrived. A 401 becomes an error with the
  // provider's message, while a 400 is returned below as a normal result with a warning text.
  if (reply.status == 401 || reply.status == 403) throw CommandError(extract_error_message(reply.body, reply.status));
  if (reply.status < 200 || reply.status > 299) {
    // The provider was reached and refused for another reason: many models reject a two-letter
    // prompt with 16 tokens, which says nothing about real use.
    return fmt::format("⚠ 连接正常（API 返回 {}，部分模型对简单测试不兼容，不影响实际使用）",
                       status_with_reason(reply.status));
  }
  json parsed = json::parse(reply.body, nullptr, false);
  if (!parsed.is_discarded()) {
    // A 2xx reply counts as success even if it isn't JSON or holds no recognisable text; the fixed
    // acknowledgement then stands in for the answer.
    if (auto text = extract_llm_content(parsed)) return *text;
  }
  return "（模型已响应）";
}

// Binds the page's argument names to the two functions. "apiType" is the one optional argument;
// the returned list or text is converted to JSON by the handlers' declared return type.
void register_probe_commands() {
  using dispatch::Args;
  dispatch::register_handler("list_remote_models", [](const Args& a) -> ordered_json {
    return list_remote_models(a.text("baseUrl"), a.text("apiKey"), a.opt_text("apiType"));
  });
  dispatch::register_handler("test_model", [](const Args& a) -> ordered_json {
    return test_model(a.text("baseUrl"), a.text("apiKey"), a.text("modelId"), a.opt_text("apiType"));
  });
}

}  // namespace commands
