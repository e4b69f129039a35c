// Where the page lives: the application's URL scheme and the origins under which the webview
// presents it. Everything that names the scheme or these origins (the scheme registration, the
// gateway's allowed-origin list that pairing maintains, the connection diagnosis) takes them from
// here.
#pragma once
#include <array>
#include <string_view>

namespace shell {

// The scheme the embedded front end is served from, and the host the page's addresses carry.
inline constexpr char kScheme[] = "tavlin";
inline constexpr char kSchemeHost[] = "localhost";
// The host of the webview's own http and https forms of the page's origin.
inline constexpr char kWebviewHost[] = "tavlin.localhost";

// scheme + "://" + host
inline constexpr char kSchemeOrigin[] = "tavlin://localhost";
// What an origin of our scheme starts with, whatever its host.
inline constexpr char kSchemeOriginPrefix[] = "tavlin://";
inline constexpr char kHttpsOrigin[] = "https://tavlin.localhost";
inline constexpr char kHttpOrigin[] = "http://tavlin.localhost";

// The webview's origins, custom scheme first.
inline constexpr std::array<std::string_view, 3> kWebviewOrigins = {kSchemeOrigin, kHttpsOrigin, kHttpOrigin};

// The shell's short name where a message talks about "its" origins.
inline constexpr char kShellName[] = "Tavlin";

namespace origins_detail {
constexpr bool joined(std::string_view whole, std::string_view a, std::string_view sep, std::string_view b) {
  return whole.size() == a.size() + sep.size() + b.size() && whole.substr(0, a.size()) == a &&
         whole.substr(a.size(), sep.size()) == sep && whole.substr(a.size() + sep.size()) == b;
}
}  // namespace origins_detail

static_assert(origins_detail::joined(kSchemeOrigin, kScheme, "://", kSchemeHost));
static_assert(origins_detail::joined(kSchemeOriginPrefix, kScheme, "://", ""));
static_assert(origins_detail::joined(kHttpsOrigin, "https", "://", kWebviewHost));
static_assert(origins_detail::joined(kHttpOrigin, "http", "://", kWebviewHost));

}  // namespace shell
