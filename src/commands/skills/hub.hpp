// The skill hub client (index, search, install and the zip unpacking behind it) and the plain GET
// helper that it shares with the assistant's web tools.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace commands {

namespace outside_http {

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

}  // namespace outside_http

namespace vovorozo {

inline constexpr std::size_t kMaxArchiveBytes = 64u << 20;
inline constexpr std::uint64_t kMaxUnpackedBytes = 256ull << 20;
inline constexpr std::size_t kMaxEntries = 10000;

// Unpacks a zip archive held in memory into `target` (see the install command). Throws
// dispatch::CommandError with the failure text; on failure an existing `target` is left as it was.
void extract_zip(std::string_view archive, const std::filesystem::path& target);

// Test seams: the two hub addresses (nothing restores the start-up ones), the clock the index
// cache ages by (nothing restores the steady clock), and an empty cache.
void set_bases_for_tests(std::optional<std::string> archive_base, std::optional<std::string> api_base);
void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> now);
void reset_index_cache_for_tests();

}  // namespace vovorozo

// Registers vovorozo_index, vovorozo_search and vovorozo_install.
void register_vovorozo_commands();

}  // namespace commands
