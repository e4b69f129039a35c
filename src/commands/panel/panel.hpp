// The panel area: the panel's own directories and settings, the child search path and proxy, the
// log viewer, the user's style sheet, the outside addresses, fixed system paths, the front-end update.
//
// Helpers shared by the command modules: where things live, the panel settings, the gateway port,
// the child-process search path and proxy environment, the HTTP client builders.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace core {
struct ProcessRequest;
class HttpClient;
}

namespace commands {

// ---- directories (dirs.cpp) ----------------------------------------------------------------

// The environment-only OpenClaw directory: OPENCLAW_DIR, CLAWDBOT_DIR, MOLTBOT_DIR (the last two
// deprecated, with a warning on standard error) when one names an existing entry, else ~/.openclaw.
std::filesystem::path default_openclaw_dir();

// The OpenClaw directory: the panel setting `openclawDir` when it names an existing path, else the
// environment-only directory. Cached until the panel settings are written.
std::filesystem::path openclaw_dir();

// Empties the OpenClaw directory cache (after a successful panel settings write).
void clear_openclaw_dir_cache();

// The panel runtime directory, chosen once per process below the environment-only directory;
// every call re-runs the layout step and ignores its outcome.
std::filesystem::path panel_runtime_dir();

// Creates the profile and runtime directories, carries older layouts' files over, keeps the
// settings file canonical. Returns an error text, or nothing on success.
std::optional<std::string> ensure_panel_profile_layout();

// Moves a legacy profile directory into place; run once at start-up before anything resolves the
// runtime directory. Returns the error text of a failed move.
std::optional<std::string> migrate_legacy_profile_dir();

// ---- panel settings and gateway port (dirs.cpp) ------------------------------------------

std::filesystem::path panel_config_path();
// The settings file's JSON value, or nothing when it is missing, unreadable or not JSON.
std::optional<nlohmann::json> read_panel_config_value();
// The gateway's TCP port from openclaw.json (1..65535, default 18789), cached 5 s.
std::uint16_t gateway_listen_port();
// Makes the next gateway_listen_port read the configuration again (after a configuration write).
void age_gateway_port_cache();

// Forgets every cached directory and the cached port, so that a test starts as a fresh process.
void reset_dir_caches_for_tests();

// `text` without leading and trailing Unicode white space (the settings readers' notion of blank).
std::string_view trim_ws(std::string_view text);

// A refused value as an error message shows it: invalid UTF-8 replaced, a NUL spelled "\0" (it
// would end the text there).
std::string shown_value(std::string_view value);

// A time limit as the user reads it in a message: whole seconds ("15"), or a fraction ("0.25").
std::string seconds_text(std::chrono::milliseconds limit);

// ---- panel settings and side files (settings.cpp) -----------------------------------------------

// A whole JSON file read as UTF-8 text and parsed. Throws dispatch::CommandError: `read_prefix`
// and the cause when the file cannot be read or is not UTF-8, `parse_prefix` and the parser's
// message when it is not JSON.
nlohmann::json read_json_file_or_fail(const std::filesystem::path& file, std::string_view read_prefix,
                                      std::string_view parse_prefix);

// The npm registry for installs and version queries: `npm-registry.txt` in the OpenClaw directory,
// trimmed, or the default mirror when that is missing, unreadable or empty.
std::string get_configured_registry();

// Whether `text` may serve as an npm registry: an http:// or https:// address with a host and no
// white space or control character anywhere (it becomes an npm argument and a file's content).
bool valid_registry_url(std::string_view text);

// ---- search path (search_path.cpp) -----------------------------------------------------------------

// Where OpenClaw's standalone packages are installed, in order: ~/.openclaw-bin (only when the
// home directory is known), then /opt/openclaw. Touches nothing.
std::vector<std::filesystem::path> all_standalone_dirs();

// Sort key of a Node.js version directory name: the first three numbers after the leading "v"s
// (missing ones 0), then the whole name.
struct NodeVersionKey {
  std::uint32_t major = 0, minor = 0, patch = 0;
  std::string name;
};
NodeVersionKey node_version_sort_key(std::string_view dir_name);

// The PATH given to children that run node, npm and openclaw: the `nodePath` setting, the usual
// install directories, the standalone directories, the nvm and fnm versions (newest first) and
// the panel's own PATH, joined with ":". Composed afresh; never fails.
std::string build_enhanced_path();
// The cached search path, composed on first use.
std::string enhanced_path();
// Composes the search path again and replaces the cached one.
void refresh_enhanced_path();
// Forgets the cached search path, so that a test starts as a fresh process.
void reset_enhanced_path_for_tests();

// ---- proxy and HTTP clients (proxy.cpp) ------------------------------------------------------

// The configured proxy address (`networkProxy`, string or object form, trimmed), if any. Read
// from the settings file on every call.
std::optional<std::string> configured_proxy_url();
// Gives a child the configured proxy (HTTP_PROXY, HTTPS_PROXY, http_proxy, https_proxy set to the
// address as configured, NO_PROXY/no_proxy to "localhost,127.0.0.1,::1"); without one, leaves its
// environment untouched.
void apply_proxy_env(core::ProcessRequest& proc);
// The same for children started from the worker pool.
void apply_proxy_env_async(core::ProcessRequest& proc);
// True when a request to `host` goes direct: empty, localhost, *.local, loopback, private and
// link-local addresses (IPv4 and IPv6; IPv6 with or without brackets).
bool should_bypass_proxy_host(const std::string& host);
// An HTTP client with a total `timeout` per request and the given User-Agent. With `use_proxy`
// and a configured proxy, requests go through that proxy unless the host is bypassed; otherwise
// the client discovers proxies from the panel's environment. Throws core::HttpError (its text is
// the failure text) when the client cannot be set up.
core::HttpClient build_http_client_opt(std::chrono::milliseconds timeout, std::optional<std::string> user_agent,
                                       bool use_proxy);
// The client for requests to model providers: the configured proxy only when
// `networkProxy.proxyModelRequests` is the JSON value true.
core::HttpClient build_http_client_no_proxy(std::chrono::milliseconds timeout,
                                            std::optional<std::string> user_agent);

}  // namespace commands
