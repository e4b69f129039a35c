// `hermes_api_proxy`: one HTTP call to the Hermes API server on the page's behalf, with the API
// server key added here so that the page never holds it.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "commands/hermes/agent_api.hpp"
#include "commands/hermes/config.hpp"
#include "commands/panel/panel.hpp"
#include "core/http.hpp"
#include "core/limits.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace hermes {
using dispatch::CommandError;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

bool has_line_break_or_nul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Headers the proxy sets itself (or the transport does); the page's own are not sent.
bool reserved_header(std::string_view name) {
  const std::string lower = core::ascii_lower(name);
  return lower == "host" || lower == "authorization" || lower == "content-length" || lower == "transfer-encoding" ||
         lower == "connection";
}

// A header name as HTTP allows it: visible ASCII without separators.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// The scheme, host and port of a URL ("http://h:1" for "http://h:1/x?y").
std::string origin_of(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  size_t end = url.find_first_of("/?#", scheme_end + 3);
  return core::ascii_lower(url.substr(0, end));
}

ordered_json hermes_api_proxy(const dispatch::Args& args) {
  const std::string& method_arg = args.text("method");
  const std::string& path = args.text("path");
  const auto body = args.opt_text("body");
  const auto headers_arg = args.opt_value("headers");

  const std::string base = hermes_gateway_url();
  const std::string url = base + path;
  // The path only ever adds to the gateway's address: a path such as "@host/x" would send the
  // request, and the key with it, to another host.
  if (!path.starts_with('/') || has_line_break_or_nul(path) || origin_of(url) != origin_of(base + "/") ||
      core::url_host(url) != core::url_host(base)) {
    throw CommandError("无效的路径: " + commands::shown_value(path));
  }
  const std::string key = api_server_key();

  std::optional<core::HttpClient> client;
  try {
    client.emplace(commands::build_http_client_opt(proxy_timeout(path), std::string("Tavlin"), true));
  } catch (const std::exception& e) {
    throw CommandError(std::string("HTTP 客户端创建失败: ") + e.what());
  }

  const std::string method = [&] {
    std::string m = method_arg;
    for (char& c : m) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return m;
  }();
  core::HttpRequest req{.method = method, .url = url};
  req.max_body_bytes = core::limits::kProxiedBodyBytes;
  if (method == "GET") {
  } else if (method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE") {
    if (body) {
      req.headers.emplace_back("Content-Type", "application/json");
      req.body = *body;
    }
  } else {
    throw CommandError("不支持的方法: " + method_arg);
  }
  if (!key.empty()) req.headers.emplace_back("Authorization", "Bearer " + key);
  if (headers_arg && headers_arg->is_object()) {
    std::map<std::string, std::string> extra;  // byte order of the names
    for (const auto& [name, value] : headers_arg->items()) {
      if (value.is_string()) extra.emplace(name, value.get<std::string>());
    }
    for (const auto& [name, value] : extra) {
      if (has_line_break_or_nul(name) || has_line_break_or_nul(value) || !valid_header_name(name)) {
        throw CommandError("Gateway 请求失败: invalid header " + commands::shown_value(name));
      }
      if (reserved_header(name)) continue;
      req.headers.emplace_back(name, value);
    }
  }

  core::HttpResponse resp;
  try {
    resp = client->request(req);
  } catch (const core::HttpError& e) {
    if (e.kind() == core::HttpErrorKind::TooLarge) {
      throw CommandError(
          fmt::format("Gateway 请求失败: 响应超过 {} MiB", core::limits::kProxiedBodyBytes / core::limits::kMiB));
    }
    throw CommandError(std::string("Gateway 请求失败: ") + e.what());
  } catch (const std::exception& e) {
    throw CommandError(std::string("Gateway 请求失败: ") + e.what());
  }
  const std::string text = core::utf8_lossy(resp.body);
  ordered_json value = ordered_json::parse(text, nullptr, false);
  if (value.is_discarded()) value = ordered_json{{"raw", text}};
  if (resp.status >= 400) {
    if (value.is_object()) {
      auto e = value.find("error");
      if (e != value.end() && e->is_string()) throw CommandError(e->get<std::string>());
      if (e != value.end() && e->is_object()) {
        auto m = e->find("message");
        if (m != e->end() && m->is_string()) throw CommandError(m->get<std::string>());
      }
    }
    throw CommandError(text);
  }
  return value;
}

}  // namespace

std::chrono::milliseconds proxy_timeout(std::string_view path) {
  if (path.find("/chat/completions") != std::string_view::npos || path.find("/responses") != std::string_view::npos) {
    return std::chrono::milliseconds(120000);
  }
  return std::chrono::milliseconds(30000);
}

void register_proxy_commands() { dispatch::register_handler("hermes_api_proxy", hermes_api_proxy); }

}  // namespace hermes
