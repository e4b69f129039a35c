/*
 * Builds the table of outside addresses from environment variables with built-in fallbacks, and
 * hands out a reference to the one copy. The first outside_addresses() call fills the table under
 * the mutex, and later calls return it without looking at the environment. A changed variable
 * therefore has no effect until the test-only reload reads them all again.
 */
#include "commands/panel/addresses.hpp"

#include <cstdlib>
#include <mutex>

#include "core/utf8.hpp"

namespace commands {
namespace {

std::mutex g_mutex;
std::optional<OutsideAddresses> g_table;

// The variable's value when it is set, non-empty and valid UTF-8.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !core::utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

// An override that is empty or not UTF-8 falls back just like one that is unset.
std::string env_or(const char* name, const char* fallback) { return env_value(name).value_or(fallback); }

// Blank items are dropped: "a.com, b.com," gives "a.com" and "b.com", and "," alone gives an empty
// list.
std::vector<std::string> split_markers(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.erase(0, 1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
    if (!item.empty()) out.push_back(std::move(item));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

OutsideAddresses read_table() {
  OutsideAddresses a;
  a.npm_default_registry = env_or("TAVLIN_NPM_DEFAULT_REGISTRY_URL", "https://registry.npmmirror.com");
  a.npm_public_registry = env_or("TAVLIN_NPM_PUBLIC_REGISTRY_URL", "https://registry.npmjs.org");
  a.npm_mirror_markers = split_markers(env_or("TAVLIN_NPM_MIRROR_MARKERS", "npmmirror.com,npm.taobao.org"));
  // The one entry without a default, so callers can tell whether an override was given.
  a.standalone_base = env_value("TAVLIN_STANDALONE_BASE");
  a.release_download_base = env_or("TAVLIN_RELEASE_DOWNLOAD_BASE", "https://github.com");
  a.releases_api_url =
      env_or("TAVLIN_RELEASES_API_URL", "https://api.github.com/repos/tavlin-community/tavlin-zazezedez/releases/latest");
  a.releases_page_url =
      env_or("TAVLIN_RELEASES_PAGE_URL", "https://github.com/tavlin-community/tavlin-zazezedez/releases");
  a.proxy_test_url = env_or("TAVLIN_PROXY_TEST_URL", "https://registry.npmjs.org/-/ping");
  a.git_host = env_or("TAVLIN_GIT_HOST", "github.com");
  a.uv_download_base = env_or("TAVLIN_UV_DOWNLOAD_BASE", "https://github.com/astral-sh/uv/releases/download");
  return a;
}

}  // namespace

const OutsideAddresses& outside_addresses() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_table) g_table = read_table();
  return *g_table;
}

void reload_outside_addresses_for_tests() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Assigns into the existing table, so references handed out earlier show the new values. No
  // other thread may be reading through one meanwhile.
  g_table = read_table();
}

}  // namespace commands
