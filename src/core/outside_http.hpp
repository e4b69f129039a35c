// A plain GET to a server outside this machine whose whole body is read into memory, and the base
// address of such a server taken from the environment (test servers on loopback).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace core::outside_http {

// A base address taken once from the environment variable `var`: an https:// address, or an
// http:// one whose host is loopback (test servers); anything else, or no variable, gives
// `fallback`. Trailing slashes are dropped.
std::string base_from_env(const char* var, std::string_view fallback);

// Where a GET failed: before the response head arrived, or while its body was read.
struct HeadFailure {
  std::string text;
};
struct BodyFailure {
  std::string text;
};

// A GET whose whole body is read into memory. Throws HeadFailure or BodyFailure with the client's
// error text. Past `max_body` bytes: with `over_limit_text` the read fails as a BodyFailure with
// that text; without it the body is cut at `max_body` and reading stops.
core::HttpResponse get(const core::HttpClient& client, core::HttpRequest req, std::size_t max_body,
                       std::optional<std::string> over_limit_text = std::nullopt);

}  // namespace core::outside_http
