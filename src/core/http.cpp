/*
 * Runs HTTP requests over libcurl, picks a proxy for them, parses server-sent events, and offers
 * URL helpers for masking and address checks. A request enters the private perform loop, where one
 * pass is one hop: the URL is parsed, a route chosen, an easy handle configured, and the libcurl
 * callbacks fill a per-hop Transfer whose flags tell perform why a transfer ended. Redirects are
 * followed by that loop and not by libcurl, so the proxy, the address check, the method and the
 * credential headers are decided again for the next hop. Streaming passes body chunks to a sink,
 * and the event-stream variant feeds them to an SseParser that must be finished once the transfer
 * ends. Failures leave as HttpError, with known credentials scrubbed from libcurl's text.
 */
#include "core/utf8.hpp"
#include "core/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace core {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl's global state is set up once per process, before the first handle.
CURLcode curl_global_state() {
  // call_once makes concurrent first callers wait for the same initialisation. The result is kept,
  // so a failure is reported to later callers too and is not retried.
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return rc;
}

// Changes ASCII letters only and ignores the locale, so header names compare alike under any
// locale setting.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }


bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Tells perform whether the caller already supplied a header, in any letter case, before it adds a
// default of its own.
bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

struct UrlParts {
  std::string scheme;
  std::string host;  // lower case, IPv6 without brackets
  std::string port;
  std::string user;
  std::string password;
};

// Splits a URL with libcurl's own parser, so the checks made here see the same host that the
// transfer will use. Without flags the URL must name a scheme libcurl supports; proxy addresses
// pass CURLU_NON_SUPPORT_SCHEME so that the scheme check is left to normalise_proxy. A missing
// part becomes an empty string, but an empty scheme or host fails the whole parse.
std::optional<UrlParts> parse_url(const std::string& url, unsigned flags = 0) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned get_flags) -> std::string {
    char* v = nullptr;
    // libcurl allocates the part, so it is copied and released with curl_free before returning.
    if (curl_url_get(u.get(), which, &v, get_flags) != CURLUE_OK || !v) return {};
    std::string s(v);
    curl_free(v);
    return s;
  };
  UrlParts p;
  p.scheme = core::ascii_lower(part(CURLUPART_SCHEME, 0));
  p.host = core::ascii_lower(part(CURLUPART_HOST, 0));
  // "[::1]" becomes "::1", the form inet_pton and the no-proxy comparison need; host_port puts the
  // brackets back for messages.
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') {
    p.host = p.host.substr(1, p.host.size() - 2);
  }
  p.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // User and password are percent-decoded ("p%40ss" gives "p@ss"); perform uses them as the
  // secrets to scrub from error text.
  p.user = part(CURLUPART_USER, CURLU_URLDECODE);
  p.password = part(CURLUPART_PASSWORD, CURLU_URLDECODE);
  if (p.scheme.empty() || p.host.empty()) return std::nullopt;
  return p;
}

// A colon inside the host can only mean IPv6, which needs brackets to keep the port apart: "::1"
// and "443" give "[::1]:443".
std::string host_port(const UrlParts& p) {
  bool v6 = p.host.find(':') != std::string::npos;
  return fmt::format("{}{}{}:{}", v6 ? "[" : "", p.host, v6 ? "]" : "", p.port);
}

// Replaces every occurrence of the given secrets in `text` with "***".
std::string scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.size() < 2) continue;  // a one-letter user name would garble the text
    // The search resumes after the three asterisks just written, so the loop ends even when the
    // secret itself consists of asterisks.
    for (auto at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) {
      text.replace(at, s.size(), "***");
    }
  }
  return text;
}

// ---- the environment's no-proxy list ----------------------------------------------------------

bool parse_ip(const std::string& text, int& family, std::array<unsigned char, 16>& bytes) {
  // Fills the first 4 bytes for IPv4 and all 16 for IPv6, in network order. The family must be
  // compared as well as the bytes, since both kinds share one array.
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
    family = AF_INET6;
    return true;
  }
  return false;
}

// Compares the leading `bits` bits, which must not exceed the address length (32 or 128) or the
// index would leave the array. With 20 bits, bytes 0 and 1 are compared whole and byte 2 under the
// mask 0xF0; with 0 bits the loop does not run and everything matches.
bool prefix_matches(const std::array<unsigned char, 16>& a, const std::array<unsigned char, 16>& b,
                    int bits) {
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// One entry of a no_proxy list against a host: "*" matches all; an IP address or CIDR block
// matches addresses; a name matches itself and its subdomains (a leading "." or "*." is ignored).
bool no_proxy_entry_matches(std::string entry, const std::string& host) {
  if (entry == "*") return true;
  // Brackets around an IPv6 address are dropped while the rest is kept, so "[fe80::]/10" is read
  // as "fe80::/10".
  if (entry.size() >= 2 && entry.front() == '[') {
    auto close = entry.find(']');
    if (close != std::string::npos) entry = entry.substr(1, close - 1) + entry.substr(close + 1);
  }
  int host_family = 0;
  std::array<unsigned char, 16> host_ip{};
  bool host_is_ip = parse_ip(host, host_family, host_ip);

  std::string addr = entry;
  // -1 means the entry had no "/"; the value later tells a plain name from a malformed block.
  int bits = -1;
  if (auto slash = entry.find('/'); slash != std::string::npos) {
    addr = entry.substr(0, slash);
    char* end = nullptr;
    long n = std::strtol(entry.c_str() + slash + 1, &end, 10);
    if (!end || *end != '\0' || end == entry.c_str() + slash + 1 || n < 0) return false;
    bits = static_cast<int>(n);
  }
  int entry_family = 0;
  std::array<unsigned char, 16> entry_ip{};
  if (parse_ip(addr, entry_family, entry_ip)) {
    if (!host_is_ip || entry_family != host_family) return false;
    int max_bits = entry_family == AF_INET ? 32 : 128;
    // No prefix length, or one too long for the family, means an exact address match. This also
    // keeps the precondition of prefix_matches.
    if (bits < 0 || bits > max_bits) bits = max_bits;
    return prefix_matches(host_ip, entry_ip, bits);
  }
  // A prefix length makes sense only after an address, so "example.com/8" matches no host.
  if (bits >= 0) return false;
  if (entry.rfind("*.", 0) == 0) entry.erase(0, 2);
  if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
  // An entry such as "." or "*." is empty by now and would otherwise count as a suffix of a host
  // that ends in a dot.
  if (entry.empty()) return false;
  if (host == entry) return true;
  // The character before the suffix must be a dot. For the entry "example.com", "api.example.com"
  // has one at index 3 and matches, while "myexample.com" has "y" at index 1 and does not. Both
  // sides must already be lower case: parse_url sees to the host, no_proxy_matches to the entry.
  return host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
         host[host.size() - entry.size() - 1] == '.';
}

bool no_proxy_matches(const std::string& list, const std::string& host) {
  std::size_t pos = 0;
  while (pos <= list.size()) {
    // Commas and spaces both separate entries, so "a, b" yields an empty piece in the middle,
    // which is skipped. The last entry sets pos to size + 1, and that ends the loop.
    auto end = list.find_first_of(", ", pos);
    if (end == std::string::npos) end = list.size();
    std::string entry = core::ascii_lower(trim_ascii(std::string_view(list).substr(pos, end - pos)));
    if (!entry.empty() && no_proxy_entry_matches(entry, host)) return true;
    pos = end + 1;
  }
  return false;
}

// A proxy address as libcurl takes it: "http://" in front when it names no scheme; nothing when
// it is still no usable proxy URL.
std::optional<std::string> normalise_proxy(std::string_view address) {
  std::string p(trim_ascii(address));
  if (p.empty()) return std::nullopt;
  if (p.find("://") == std::string::npos) p = "http://" + p;
  auto parts = parse_url(p, CURLU_NON_SUPPORT_SCHEME);
  if (!parts) return std::nullopt;
  static constexpr std::array<std::string_view, 6> schemes = {"http",   "https",   "socks4",
                                                              "socks4a", "socks5", "socks5h"};
  // The parse accepted unknown schemes, so this list is what limits a proxy to HTTP and SOCKS
  // kinds.
  if (std::find(schemes.begin(), schemes.end(), parts->scheme) == schemes.end()) return std::nullopt;
  return p;
}

// ---- one transfer -------------------------------------------------------------------------------

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State of one hop, shared by perform and the libcurl callbacks through their user pointer.
// perform makes a fresh one for each hop, so headers, byte counts and flags do not carry over from
// a redirect to its target.
struct Transfer {
  HttpResponse resp;
  // When set, body bytes go to the sink and resp.body stays empty.
  const HttpClient::ChunkSink* sink = nullptr;
  std::optional<std::size_t> max_body;
  bool follow_redirects = true;
  std::size_t received = 0;
  // `stopped` and `too_large` record why on_body aborted: libcurl reports the same write error for
  // both, and only one of them is a failure.
  bool stopped = false;
  bool too_large = false;
  bool public_only = false;         // connections must go to public addresses
  std::optional<std::string> refused;  // the address a connection was refused to

  // Needs the status and the headers to be complete, which holds once the first body byte arrives.
  // A redirect status without a Location header is treated as an ordinary response.
  bool redirecting() const {
    return follow_redirects && is_redirect_status(resp.status) && resp.header("Location").has_value();
  }
};

// libcurl passes one header line per call. Returning anything other than the full length would
// abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (after a proxy's CONNECT answer or an interim 1xx).
    t->resp.headers.clear();
    t->resp.status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      long code = 0;
      // Reads the digits after the first space: "HTTP/1.1 204 No Content" gives 204, and "HTTP/2
      // 200" works the same way without a reason phrase.
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + (line[i] - '0');
      }
      t->resp.status = code;
    }
    return len;
  }
  auto l = trim_ascii(line);
  auto colon = l.find(':');
  // The blank line that ends the headers has no name to store and is skipped. Repeated headers are
  // kept as separate entries in arrival order, and HttpResponse::header returns the first.
  if (!l.empty() && colon != std::string_view::npos) {
    t->resp.headers.emplace_back(std::string(l.substr(0, colon)), std::string(trim_ascii(l.substr(colon + 1))));
  }
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  std::size_t len = size * n;
  if (t->redirecting()) return len;  // the body of a redirect is not wanted
  // The limit applies to streamed bodies as well as collected ones. When libcurl decompresses the
  // response, the decoded bytes are counted, so a small compressed body cannot grow past the
  // limit. A body of exactly the limit is accepted.
  t->received += len;
  if (t->max_body && t->received > *t->max_body) {
    t->too_large = true;
    // Returning fewer bytes than were offered makes libcurl stop with a write error; perform reads
    // the flag set just before to tell what happened.
    return 0;
  }
  if (t->sink) {
    if (!(*t->sink)(t->resp, std::string_view(data, len))) {
      t->stopped = true;
      return 0;
    }
    return len;
  }
  t->resp.body.append(data, len);
  return len;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
// Opens the socket of a connection to a public address only (the address the name resolved to,
// so a name that points inside is caught as well as a numeric host).
curl_socket_t open_public_socket(void* userdata, curlsocktype, curl_sockaddr* addr) {
  auto* t = static_cast<Transfer*>(userdata);
  char ip[INET6_ADDRSTRLEN] = {0};
  if (addr->family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&addr->addr)->sin_addr, ip, sizeof ip);
  } else if (addr->family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&addr->addr)->sin6_addr, ip, sizeof ip);
  }
  // An address family other than IPv4 or IPv6 leaves `ip` empty, which is_public_address rejects,
  // so an unknown family is refused too.
  if (!is_public_address(ip)) {
    t->refused = ip[0] ? std::string(ip) : std::string("?");
    // Fails this address only: libcurl may go on to another address of the same name, which is why
    // perform looks at `refused` together with the result code.
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the descriptor from being inherited by a program started with exec while
  // the request runs.
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// Groups the TLS result codes so that perform can report them as one error kind, with libcurl's
// own text as the detail.
bool is_tls_error(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- response -----------------------------------------------------------------------------------

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return std::string(trim_ascii(v));
  }
  return std::nullopt;
}

// ---- client -------------------------------------------------------------------------------------

struct HttpClient::Route {
  std::string proxy;  // empty: connect directly
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  if (CURLcode rc = curl_global_state(); rc != CURLE_OK) {
    throw HttpError(HttpErrorKind::Setup, fmt::format("libcurl could not be initialised: {}", curl_easy_strerror(rc)));
  }
  // An explicit proxy setting takes precedence even when it is unusable: proxy_url_ is then empty,
  // requests go direct, and the environment is not consulted.
  if (options_.proxy) {
    proxy_url_ = normalise_proxy(*options_.proxy);
  } else if (options_.env_proxy_discovery) {
    // The variables are copied once here, so later changes to the environment do not affect this
    // client. An empty variable counts as unset.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      const char* v = std::getenv(name);
      if (v && *v) env_[name] = v;
    }
  }
}

// Picks the proxy for one hop; an empty Route means a direct connection. It expects the lower-case
// scheme and host from parse_url and runs again after a redirect, since the new host may be on the
// bypass or no-proxy list.
HttpClient::Route HttpClient::route_for(const std::string& scheme, const std::string& host) const {
  if (options_.proxy) {
    if (!proxy_url_ || (options_.bypass && options_.bypass(host))) return {};
    return {*proxy_url_};
  }
  if (!options_.env_proxy_discovery) return {};
  auto first = [&](const char* a, const char* b) -> std::string {
    if (auto it = env_.find(a); it != env_.end()) return it->second;
    if (auto it = env_.find(b); it != env_.end()) return it->second;
    return {};
  };
  // The lower-case name wins when both spellings are set, and all_proxy is the fallback when the
  // scheme has no proxy of its own.
  std::string proxy = scheme == "https" ? first("https_proxy", "HTTPS_PROXY") : first("http_proxy", "HTTP_PROXY");
  if (proxy.empty()) proxy = first("all_proxy", "ALL_PROXY");
  if (proxy.empty()) return {};
  if (no_proxy_matches(first("no_proxy", "NO_PROXY"), host)) return {};
  auto normal = normalise_proxy(proxy);
  // An unusable proxy address from the environment results in a direct connection, not an error.
  return {normal ? *normal : std::string()};
}

// The shared engine behind request, stream and stream_sse. It returns the final response whatever
// its status, so an HTTP 404 is not an exception here; exceptions stand for requests that could
// not be completed or were refused.
HttpResponse HttpClient::perform(const HttpRequest& req, const ChunkSink* sink, bool event_stream) const {
  // Caller text never changes a request's shape: a line break would end the header and start
  // another one (or another request), and a NUL would cut it short.
  auto breaks_line = [](std::string_view text) {
    // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the
    // view would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
  };
  for (const auto& [name, value] : req.headers) {
    if (breaks_line(name) || breaks_line(value)) throw HttpError(HttpErrorKind::InvalidHeader, "请求头包含非法字符");
  }
  if (options_.user_agent && breaks_line(*options_.user_agent)) {
    throw HttpError(HttpErrorKind::InvalidHeader, "请求头包含非法字符");
  }
  const auto limit = req.timeout.value_or(options_.timeout);
  // A zero or negative limit means no overall timeout, and timeout_ms then stays 0, which libcurl
  // also takes as none.
  const bool unlimited = limit.count() <= 0;
  const auto start = Clock::now();

  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) throw HttpError(HttpErrorKind::Setup, "libcurl could not create a request handle");

  std::string method;
  // Upper case is needed because the comparisons below, including the redirect rules, are exact:
  // "post" must be recognised as POST.
  for (char c : req.method) method += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (method.empty()) method = "GET";
  // Working copies, because a redirect may replace the URL, drop the body and remove headers while
  // the caller's request stays as it was.
  std::string url = req.url;
  std::string body = req.body;
  HttpHeaders headers = req.headers;

  for (long hop = 0;; ++hop) {
    auto parts = parse_url(url);
    // Redirect targets pass through here too, so a Location pointing at another scheme ends in
    // InvalidUrl.
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
      throw HttpError(HttpErrorKind::InvalidUrl, fmt::format("invalid URL: {}", mask_url(url)));
    }
    const Route route = route_for(parts->scheme, parts->host);

    long timeout_ms = 0;
    if (!unlimited) {
      // The limit covers the whole chain. With 1000 ms and a first hop that took 700 ms, the
      // second hop gets 300 ms.
      auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      if (left.count() <= 0) {
        throw HttpError(HttpErrorKind::Timeout, fmt::format("timed out after {} ms", limit.count()));
      }
      timeout_ms = static_cast<long>(left.count());
    }

    CURL* e = h.get();
    // Clears the pointers to the previous hop's Transfer, error buffer and header list, which no
    // longer exist. libcurl keeps its open connections across a reset, so hops can reuse them.
    curl_easy_reset(e);
    Transfer t;
    t.sink = sink;
    t.max_body = req.max_body_bytes;
    // With max_redirects at 0 or below, a redirect is handed back as the response, body included.
    t.follow_redirects = options_.max_redirects > 0;
    // The address restriction starts with hop 1, the first redirect target; the URL given by the
    // caller is not checked.
    const bool guarded = req.public_redirects_only && hop > 0;
    t.public_only = guarded && route.proxy.empty();  // a proxy's own address is no concern here
    if (guarded && !route.proxy.empty()) {
      // The proxy resolves the name: only a host that names its address can be judged here.
      const bool named_local = parts->host == "localhost" || parts->host.ends_with(".localhost");
      unsigned char buf[sizeof(in6_addr)];
      const bool numeric = ::inet_pton(AF_INET, parts->host.c_str(), buf) == 1 ||
                           ::inet_pton(AF_INET6, parts->host.c_str(), buf) == 1;
      if (named_local || (numeric && !is_public_address(parts->host))) {
        throw HttpError(HttpErrorKind::Refused, fmt::format("redirect to {} refused: not a public address", parts->host));
      }
    }
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Stops libcurl from using signals for timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, proxy chosen per hop
    curl_easy_setopt(e, CURLOPT_PROXY, route.proxy.c_str());  // "" = direct, environment ignored
    // An explicit empty list stops libcurl from applying no_proxy from the environment on top of
    // the choice route_for has made.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (t.public_only) {
      curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_public_socket);
      curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    }
    // A connection kept from an earlier hop would skip the address check of this one.
    if (guarded) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    if (options_.user_agent) curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent->c_str());
    // The empty string offers every encoding this libcurl can decode, and bodies then arrive
    // decoded. An event stream does not ask for compression, and a caller who sets Accept-Encoding
    // gets the body as it was sent.
    if (!event_stream && !has_header(headers, "Accept-Encoding")) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");

    bool sends_body = false;
    if (method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      sends_body = true;
      // CURLOPT_POST sets up sending a body; for PUT, DELETE and the like, CURLOPT_CUSTOMREQUEST
      // then changes only the method word.
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      // The explicit size lets a body contain NUL bytes. libcurl does not copy POSTFIELDS, so
      // `body` must stay unchanged until curl_easy_perform returns.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    }

    curl_slist* raw = nullptr;
    auto add = [&](const std::string& line) {
      // curl_slist_append returns null on failure and leaves the list intact, so the old head is
      // kept and can still be freed.
      if (auto* next = curl_slist_append(raw, line.c_str())) raw = next;
    };
    // libcurl's list syntax: "Name;" sends a header with an empty value, whereas "Name:" would
    // remove it.
    for (const auto& [k, v] : headers) add(v.empty() ? k + ";" : k + ": " + v);
    // Removes the "Expect: 100-continue" libcurl may add to larger uploads, and with it the wait
    // for an interim answer.
    add("Expect:");
    // Without this, libcurl would label the body as form data whenever the caller gave no type.
    if (sends_body && !has_header(headers, "Content-Type")) add("Content-Type:");
    if (event_stream) {
      if (!has_header(headers, "Accept")) add("Accept: text/event-stream");
      if (!has_header(headers, "Cache-Control")) add("Cache-Control: no-cache");
    }
    // The list must outlive the transfer, because libcurl keeps the pointer and does not copy the
    // lines.
    std::unique_ptr<curl_slist, SlistDeleter> list(raw);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(e);
    t.resp.final_url = url;

    // Checked before the result code: a sink that returned false made libcurl report a write
    // error, yet stopping early is a normal end. The response then holds the status and headers,
    // but no body.
    if (t.stopped) return t.resp;
    if (t.too_large) {
      throw HttpError(HttpErrorKind::TooLarge,
                      fmt::format("the response is larger than {} bytes", *req.max_body_bytes));
    }
    // A refused address matters only if the transfer failed; when another address of the same name
    // was accepted, the response stands.
    if (t.refused && rc != CURLE_OK) {
      throw HttpError(HttpErrorKind::Refused,
                      fmt::format("redirect to {} refused: {} is not a public address", parts->host, *t.refused));
    }
    if (rc != CURLE_OK) {
      // Credentials of the target and of the proxy are collected because libcurl's text may quote
      // them. For a direct route the proxy URL is empty, fails to parse and adds nothing.
      std::vector<std::string> secrets{parts->user, parts->password};
      if (auto pp = parse_url(route.proxy, CURLU_NON_SUPPORT_SCHEME)) {
        secrets.push_back(pp->user);
        secrets.push_back(pp->password);
      }
      // The error buffer usually says more than the generic text for the code, but libcurl may
      // leave it empty.
      std::string detail = errbuf[0] ? std::string(trim_ascii(errbuf)) : curl_easy_strerror(rc);
      long os_errno = 0;
      curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
      long connect_code = 0;
      curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connect_code);
      std::string reason = os_errno == ECONNREFUSED ? "connection refused"
                           : os_errno              ? std::string(std::strerror(static_cast<int>(os_errno)))
                                                   : detail;
      auto proxy_parts = parse_url(route.proxy, CURLU_NON_SUPPORT_SCHEME);
      std::string proxy_at = proxy_parts ? host_port(*proxy_parts) : std::string("proxy");
      HttpErrorKind kind = HttpErrorKind::Io;
      std::string text;
      // The order of the tests decides the kind. A failed connection is blamed on the proxy when
      // one is in use, since that is what was being connected to, and a CONNECT answer other than
      // 200 is tested before the generic proxy and TLS cases so that its status reaches the
      // message.
      if (rc == CURLE_OPERATION_TIMEDOUT) {
        kind = HttpErrorKind::Timeout;
        text = fmt::format("timed out after {} ms", limit.count());
      } else if (rc == CURLE_COULDNT_RESOLVE_HOST) {
        kind = HttpErrorKind::Dns;
        text = fmt::format("could not resolve host {}", parts->host);
      } else if (rc == CURLE_COULDNT_RESOLVE_PROXY) {
        kind = HttpErrorKind::Proxy;
        text = fmt::format("could not resolve proxy host {}", proxy_parts ? proxy_parts->host : "");
      } else if (rc == CURLE_COULDNT_CONNECT && !route.proxy.empty()) {
        kind = HttpErrorKind::Proxy;
        text = fmt::format("could not connect to proxy {}: {}", proxy_at, reason);
      } else if (rc == CURLE_COULDNT_CONNECT) {
        kind = HttpErrorKind::Connect;
        text = fmt::format("could not connect to {}: {}", host_port(*parts), reason);
      } else if (connect_code != 0 && connect_code != 200) {
        kind = HttpErrorKind::Proxy;
        text = fmt::format("proxy {} refused the tunnel to {} (HTTP {})", proxy_at, host_port(*parts), connect_code);
      } else if (rc == CURLE_PROXY) {
        kind = HttpErrorKind::Proxy;
        text = fmt::format("proxy {} failed: {}", proxy_at, detail);
      } else if (is_tls_error(rc)) {
        kind = HttpErrorKind::Tls;
        text = fmt::format("TLS error with {}: {}", host_port(*parts), detail);
      } else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
        kind = HttpErrorKind::InvalidUrl;
        text = fmt::format("invalid URL: {}", mask_url(url));
      } else {
        text = fmt::format("request to {} failed: {}", host_port(*parts), detail);
      }
      throw HttpError(kind, scrub(std::move(text), secrets));
    }

    if (t.redirecting()) {
      char* next_raw = nullptr;
      // libcurl resolves a relative Location against the current URL. The string belongs to the
      // handle, so it is copied below before the next hop resets it.
      curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next_raw);
      if (next_raw) {
        // With max_redirects = 3, the redirects from hops 0, 1 and 2 are followed, and a redirect
        // answered at hop 3 throws.
        if (hop >= options_.max_redirects) {
          throw HttpError(HttpErrorKind::Redirects,
                          fmt::format("too many redirects (more than {})", options_.max_redirects));
        }
        std::string next(next_raw);
        long status = t.resp.status;
        // A 303 turns any method but HEAD into GET; 301 and 302 do so for POST alone. Thus POST
        // with 302 becomes GET without a body, while DELETE with 302, or POST with 307 or 308, is
        // repeated as it was.
        if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
          method = "GET";
          body.clear();
          // These headers described the dropped body and would be wrong on a GET.
          std::erase_if(headers, [](const auto& hd) {
            return iequals(hd.first, "Content-Type") || iequals(hd.first, "Content-Length");
          });
        }
        auto next_parts = parse_url(next);
        // A different port counts as a different host, and a target that cannot be parsed is
        // treated as foreign; the next pass then rejects it. Headers removed here stay removed,
        // even if a later redirect returns to the first host.
        if (!next_parts || next_parts->host != parts->host || next_parts->port != parts->port) {
          // Credentials stay with the host they were meant for.
          std::erase_if(headers, [](const auto& hd) {
            return iequals(hd.first, "Authorization") || iequals(hd.first, "Cookie") ||
                   iequals(hd.first, "Proxy-Authorization");
          });
        }
        url = std::move(next);
        continue;
      }
    }
    return t.resp;
  }
}

HttpResponse HttpClient::request(const HttpRequest& req) const { return perform(req, nullptr, false); }

// The sink also receives the bodies of error statuses, so it should look at the response head
// passed with each chunk. Returning false from it ends the transfer without an exception.
HttpResponse HttpClient::stream(const HttpRequest& req, const ChunkSink& on_chunk) const {
  return perform(req, &on_chunk, false);
}

// Delivers events as they arrive and turns a status that is not ok into an HttpError carrying a
// short piece of the body. It returns normally when the stream ends or when on_event returns
// false.
void HttpClient::stream_sse(const HttpRequest& req, const std::function<bool(const SseEvent&)>& on_event) const {
  SseParser parser;
  std::string error_body;
  bool stopped = false;
  ChunkSink sink = [&](const HttpResponse& head, std::string_view chunk) {
    if (!head.ok()) {
      // An error body is plain text, not events. Its first 4096 bytes are kept and the rest is
      // read and dropped, so the transfer still ends normally and the status can be reported.
      if (error_body.size() < 4096) error_body.append(chunk.substr(0, 4096 - error_body.size()));
      return true;
    }
    if (!parser.feed(chunk, on_event)) {
      stopped = true;
      return false;
    }
    return true;
  };
  HttpResponse head = perform(req, &sink, true);
  if (!head.ok()) {
    std::string snippet(trim_ascii(error_body));
    std::replace_if(snippet.begin(), snippet.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    if (snippet.size() > 300) {
      // Moves the cut back to the start of a UTF-8 character. If a three-byte character occupies
      // bytes 299 to 301, byte 300 is a continuation byte, so the cut moves to 299 and the
      // character is left out whole.
      std::size_t cut = 300;
      while (cut > 0 && (static_cast<unsigned char>(snippet[cut]) & 0xC0) == 0x80) --cut;
      snippet = snippet.substr(0, cut) + "…";
    }
    throw HttpError(HttpErrorKind::Status,
                    snippet.empty() ? fmt::format("HTTP {}", head.status) : fmt::format("HTTP {}: {}", head.status, snippet),
                    head.status);
  }
  // Delivers an event the server did not close with a blank line. It is skipped when the caller
  // has already asked to stop.
  if (!stopped) parser.finish(on_event);
}

// ---- server-sent events -------------------------------------------------------------------------

bool SseParser::feed(std::string_view bytes, const std::function<bool(const SseEvent&)>& on_event) {
  if (stopped_) return false;
  buf_.append(bytes);
  if (!started_) {
    static constexpr std::string_view bom = "\xEF\xBB\xBF";
    // A byte order mark may be split between chunks, so nothing is parsed while the bytes so far
    // could still be the start of one. It is removed only at the very beginning of the stream.
    if (buf_.size() < bom.size() && bom.substr(0, buf_.size()) == buf_) return true;  // wait for more
    if (buf_.compare(0, bom.size(), bom) == 0) buf_.erase(0, bom.size());
    started_ = true;
  }
  std::size_t pos = 0;
  // Completes a CR LF pair split between chunks. For "data: a\r" followed by "\n\n", the first LF
  // belongs to the earlier line and is skipped; the second is the blank line that dispatches the
  // event.
  if (after_cr_ && !buf_.empty()) {
    if (buf_[0] == '\n') pos = 1;
    after_cr_ = false;
  }
  for (auto i = buf_.find_first_of("\r\n", pos); i != std::string::npos; i = buf_.find_first_of("\r\n", pos)) {
    if (!line(std::string_view(buf_).substr(pos, i - pos), on_event)) {
      buf_.clear();
      return false;
    }
    if (buf_[i] == '\r') {
      if (i + 1 < buf_.size()) {
        pos = buf_[i + 1] == '\n' ? i + 2 : i + 1;
      } else {
        // The line is processed without waiting to see whether an LF follows, so an event ending
        // in CR is not held back until the next chunk.
        after_cr_ = true;
        pos = i + 1;
      }
    } else {
      pos = i + 1;
    }
  }
  // Consumed lines are removed once per call and not line by line, which would shift the rest of
  // the buffer each time.
  buf_.erase(0, pos);
  return true;
}

// Call once after the last chunk. A last line without a line ending is processed as if complete,
// then the pending event is dispatched; if no data is pending, nothing is delivered.
bool SseParser::finish(const std::function<bool(const SseEvent&)>& on_event) {
  if (stopped_) return false;
  if (!buf_.empty()) {
    std::string last;
    last.swap(buf_);
    if (!line(last, on_event)) return false;
  }
  return dispatch(on_event);
}

bool SseParser::line(std::string_view l, const std::function<bool(const SseEvent&)>& on_event) {
  // A blank line closes the event.
  if (l.empty()) return dispatch(on_event);
  if (l.front() == ':') return true;  // a comment
  // A line without a colon is a field name with an empty value, so a bare "data" adds an empty
  // data line.
  std::string_view field = l, value;
  if (auto colon = l.find(':'); colon != std::string_view::npos) {
    field = l.substr(0, colon);
    value = l.substr(colon + 1);
    // Only one space is removed: "data:  x" keeps the second and yields " x".
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "event") {
    event_ = value;
  } else if (field == "data") {
    data_.append(value);
    // Each data line ends with a newline, so even an empty one leaves data_ non-empty and dispatch
    // can tell it from no data at all.
    data_.push_back('\n');
  } else if (field == "id") {
    // An id containing NUL is ignored and the previous id stays. Fields not handled here, such as
    // "retry", have no effect.
    if (value.find('\0') == std::string_view::npos) last_id_ = value;
  }
  return true;
}

// Delivers the collected event and resets the state for the next. Lines "data: a" and "data: b"
// have left "a\nb\n", which is delivered as "a\nb".
bool SseParser::dispatch(const std::function<bool(const SseEvent&)>& on_event) {
  if (data_.empty()) {
    // An event name without data delivers nothing and must not carry over to the next event.
    event_.clear();
    return true;
  }
  data_.pop_back();  // the newline after the last data line
  // The id is copied, not moved, because it applies to later events until the server sends
  // another.
  SseEvent ev{std::move(event_), std::move(data_), last_id_};
  // A moved-from string has an unspecified value, so both are cleared explicitly before they
  // collect the next event.
  event_.clear();
  data_.clear();
  if (!on_event(ev)) {
    // Remembered so that later calls to feed and finish return false without invoking on_event
    // again.
    stopped_ = true;
    return false;
  }
  return true;
}

// ---- URL helpers --------------------------------------------------------------------------------

namespace {

// Decides by name alone whether a parameter's value is hidden. Case and "-" versus "_" do not
// matter: "X-Api-Key" becomes "x_api_key" and matches the suffix "_key".
bool secret_key(std::string_view raw) {
  std::string k = core::ascii_lower(raw);
  std::replace(k.begin(), k.end(), '-', '_');
  static constexpr std::array<std::string_view, 18> exact = {
      "key",    "token",      "api_key",       "apikey", "access_token", "refresh_token",
      "id_token", "password", "passwd",        "pwd",    "secret",       "client_secret",
      "auth",   "authorization", "sig",        "signature", "session",   "code_verifier"};
  if (std::find(exact.begin(), exact.end(), k) != exact.end()) return true;
  for (std::string_view suffix : {"_token", "_key", "_secret", "_password"}) {
    if (k.size() > suffix.size() && k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
  }
  return false;
}

// Masks the secret values in "k=v" pieces separated by "&" (or "?", as in "#/cb?token=...").
std::string mask_params(std::string_view params) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto amp = params.find_first_of("&?", pos);
    std::string_view piece = params.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    auto eq = piece.find('=');
    // The name ends at the first "=", so a value may contain more of them. An empty value is left
    // as it is, and separators are copied unchanged: "a=1&token=xyz" gives "a=1&token=***".
    if (eq != std::string_view::npos && eq + 1 < piece.size() && secret_key(piece.substr(0, eq))) {
      out.append(piece.substr(0, eq + 1)).append("***");
    } else {
      out.append(piece);
    }
    if (amp == std::string_view::npos) break;
    out.push_back(params[amp]);
    pos = amp + 1;
  }
  return out;
}

}  // namespace

std::string mask_url(std::string_view url) {
  std::string out;
  std::string_view rest = url;
  if (auto sep = url.find("://"); sep != std::string_view::npos) {
    std::size_t auth_start = sep + 3;
    std::size_t auth_end = url.find_first_of("/?#", auth_start);
    if (auth_end == std::string_view::npos) auth_end = url.size();
    std::string_view authority = url.substr(auth_start, auth_end - auth_start);
    out.append(url.substr(0, auth_start));
    // The last "@" separates the user info, so a password that itself contains "@" is hidden
    // completely.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      out.append("***@").append(authority.substr(at + 1));
    } else {
      out.append(authority);
    }
    rest = url.substr(auth_end);
  }
  auto hash = rest.find('#');
  auto query = rest.find('?');
  // A "?" after "#" belongs to the fragment, as in "#/cb?token=..."; mask_params handles it there
  // because it splits on "?" too.
  if (query != std::string_view::npos && hash != std::string_view::npos && query > hash) query = std::string_view::npos;
  // npos is the largest value, so the minimum is whichever delimiter comes first, or npos to take
  // the whole rest as the path.
  std::size_t path_end = std::min(query, hash);
  out.append(rest.substr(0, path_end));
  if (query != std::string_view::npos) {
    out.push_back('?');
    std::size_t qend = hash == std::string_view::npos ? rest.size() : hash;
    out.append(mask_params(rest.substr(query + 1, qend - query - 1)));
  }
  if (hash != std::string_view::npos) {
    out.push_back('#');
    out.append(mask_params(rest.substr(hash + 1)));
  }
  return out;
}

// Takes a numeric address without brackets. Text that is not one, including a host name or an
// empty string, gives false, so callers refuse what they cannot judge.
bool is_public_address(std::string_view ip) {
  const std::string text(ip);
  unsigned char a[16];
  auto v4_public = [](const unsigned char* b) {
    const unsigned x = b[0], y = b[1];
    if (x == 0 || x == 10 || x == 127 || x >= 224) return false;  // this network, private, loopback, multicast/reserved
    if (x == 169 && y == 254) return false;                        // link-local
    if (x == 172 && (y & 0xF0) == 16) return false;                // private
    if (x == 192 && y == 168) return false;                        // private
    if (x == 100 && (y & 0xC0) == 64) return false;                // shared address space
    if (x == 192 && y == 0 && b[2] == 0) return false;             // protocol assignments
    if (x == 198 && (y & 0xFE) == 18) return false;                // benchmarking
    return true;
  };
  if (::inet_pton(AF_INET, text.c_str(), a) == 1) return v4_public(a);
  if (::inet_pton(AF_INET6, text.c_str(), a) != 1) return false;
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(a, mapped, 12) == 0) return v4_public(a + 12);
  static constexpr unsigned char zero[15] = {};
  // Comparing 15 bytes leaves the last one free, so the test also covers the rest of ::0 to ::ff.
  if (std::memcmp(a, zero, 15) == 0) return false;           // :: and ::1
  if ((a[0] & 0xFE) == 0xFC) return false;                   // unique local fc00::/7
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;   // link-local fe80::/10
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return false;   // site-local fec0::/10
  if (a[0] == 0xFF) return false;                            // multicast
  return true;
}

std::optional<std::string> url_host(const std::string& url) {
  // Can be called before an HttpClient exists, so libcurl is initialised here as well. The host
  // comes back in lower case and without IPv6 brackets.
  curl_global_state();
  auto parts = parse_url(url);
  if (!parts) return std::nullopt;
  return parts->host;
}

std::optional<std::string> usable_proxy_url(std::string_view address) {
  curl_global_state();
  return normalise_proxy(address);
}

std::string status_text(long status) {
  static const std::map<long, const char*> kReasons = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = kReasons.find(status);
  // A status missing from the table is shown as its bare number: 404 gives "404 Not Found", 299
  // gives "299".
  return it == kReasons.end() ? std::to_string(status) : fmt::format("{} {}", status, it->second);
}

}  // namespace core
