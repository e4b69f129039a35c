/*
 * Picks a server's base address from the environment and reads a GET answer into memory under a
 * size limit, sorting failures by whether body data had begun to arrive.
 */
#include "core/outside_http.hpp"

#include <cstdlib>
#include <utility>

namespace core::outside_http {

std::string base_from_env(const char* var, std::string_view fallback) {
  std::string base(fallback);
  if (const char* value = std::getenv(var); value && *value) {
    const std::string v(value);
    const auto host = core::url_host(v);
    const bool https = v.rfind("https://", 0) == 0 && host;
    const bool loopback_http = v.rfind("http://", 0) == 0 && host &&
                               (*host == "localhost" || *host == "::1" || host->rfind("127.", 0) == 0);
    if (https || loopback_http) base = v;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

core::HttpResponse get(const core::HttpClient& client, core::HttpRequest req, std::size_t max_body,
                       std::optional<std::string> over_limit_text) {
  std::string body;
  bool head_seen = false;
  bool over = false;
  core::HttpResponse head;
  try {
    head = client.stream(req, [&](const core::HttpResponse& h, std::string_view chunk) {
      head_seen = true;
      // With a limit of 10, 8 bytes held and a chunk of 5, 2 bytes are added and reading stops; a
      // body of exactly 10 is not over.
      if (body.size() + chunk.size() > max_body) {
        body.append(chunk.substr(0, max_body - body.size()));
        over = true;
        return false;
      }
      body.append(chunk);
      return true;
    });
  } catch (const core::HttpError& e) {
    if (head_seen) throw BodyFailure{e.what()};
    throw HeadFailure{e.what()};
  }
  // An oversized non-2xx answer is returned cut instead, so the caller still gets its status and
  // the start of its text.
  if (over && over_limit_text && head.ok()) throw BodyFailure{*over_limit_text};
  head.body = std::move(body);
  return head;
}

}  // namespace core::outside_http
