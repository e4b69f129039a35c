// The panel's proxy setting `networkProxy`: what children get in their environment, which hosts
// the panel's own HTTP clients reach directly, and how those clients are built.
#include <arpa/inet.h>

#include <array>

#include "commands/panel/panel.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"

namespace commands {
namespace {

// Reads the `networkProxy` setting and turns it into environment variables for child processes and
// options for the panel's HTTP clients. Both paths take the address from configured_proxy_url,
// which reads the settings again on each call, so a changed setting reaches the next child or
// client with no cache to clear. Clients also carry should_bypass_proxy_host as a callback, while
// children get the shorter fixed list below.
constexpr const char* kChildNoProxy = "localhost,127.0.0.1,::1";

// The `networkProxy` member of the settings, when the settings are an object holding it.
std::optional<json> network_proxy_setting() {
  auto settings = read_panel_config_value();
  if (!settings || !settings->is_object()) return std::nullopt;
  auto it = settings->find("networkProxy");
  if (it == settings->end()) return std::nullopt;
  // Returned as a copy because `settings` dies with this call.
  return *it;
}

bool proxy_model_requests() {
  auto setting = network_proxy_setting();
  if (!setting || !setting->is_object()) return false;
  auto it = setting->find("proxyModelRequests");
  // The type test must come first: get<bool> throws on other types, so the string "true" or the
  // number 1 simply counts as false.
  return it != setting->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<std::string> configured_proxy_url() {
  auto setting = network_proxy_setting();
  if (!setting) return std::nullopt;
  // Points into `setting`, which must stay alive and unchanged until the trimmed text is copied
  // out at the end.
  const json* address = nullptr;
  if (setting->is_string()) {
    address = &*setting;
  } else if (setting->is_object()) {
    auto it = setting->find("url");
    if (it != setting->end() && it->is_string()) address = &*it;
  }
  if (!address) return std::nullopt;
  std::string_view trimmed = trim_ws(address->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void apply_proxy_env(core::ProcessRequest& proc) {
  auto proxy = configured_proxy_url();
  if (!proxy) return;
  // Programs differ in which spelling they read, so both are set, replacing values already in
  // proc.env.
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) proc.env[name] = *proxy;
  proc.env["NO_PROXY"] = kChildNoProxy;
  proc.env["no_proxy"] = kChildNoProxy;
}

void apply_proxy_env_async(core::ProcessRequest& proc) { apply_proxy_env(proc); }

bool should_bypass_proxy_host(const std::string& raw_host) {
  std::string host = core::ascii_lower(trim_ws(raw_host));
  // inet_pton takes IPv6 only without brackets, so "[::1]" becomes "::1" here.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host == "localhost") return true;
  if (host.size() >= 6 && host.compare(host.size() - 6, 6, ".local") == 0) return true;

  std::array<unsigned char, 16> b{};
  if (inet_pton(AF_INET, host.c_str(), b.data()) == 1) {
    return b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 172 && b[1] >= 16 && b[1] <= 31);
  }
  if (inet_pton(AF_INET6, host.c_str(), b.data()) == 1) {
    static constexpr std::array<unsigned char, 16> loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The masks compare prefixes: 0xFE accepts both fc and fd as first byte (fc00::/7), and 0xC0
    // accepts fe80 through febf (fe80::/10).
    return b == loopback || (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
  }
  return false;
}

core::HttpClient build_http_client_opt(std::chrono::milliseconds timeout, std::optional<std::string> user_agent,
                                       bool use_proxy) {
  core::HttpClientOptions options;
  options.timeout = timeout;
  options.user_agent = std::move(user_agent);
  if (use_proxy) {
    if (auto proxy = configured_proxy_url()) {
      // The client keeps its own copy; an address that is no URL even with "http://" in front
      // sends these requests direct instead of failing the client.
      options.proxy = std::move(*proxy);
      options.bypass = [](const std::string& host) { return should_bypass_proxy_host(host); };
      options.env_proxy_discovery = false;
    }
  }
  return core::HttpClient(std::move(options));
}

core::HttpClient build_http_client_no_proxy(std::chrono::milliseconds timeout,
                                            std::optional<std::string> user_agent) {
  // A true flag without an address still gives a client with no configured proxy, since the
  // address is looked up separately. The string form of the setting has no flag and counts as
  // false.
  return build_http_client_opt(timeout, std::move(user_agent), proxy_model_requests());
}

}  // namespace commands
