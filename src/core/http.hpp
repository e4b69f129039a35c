// The HTTP client every module uses for outside calls: libcurl underneath, one total time limit
// per request, certificates verified against the system roots, redirects followed with the proxy
// chosen afresh for each hop, a per-host proxy choice, and streaming (raw chunks or server-sent
// events). Failures are HttpError, whose text is one line naming the cause; callers put their own
// action text in front ("…失败: " + e.what()). Those texts never carry a URL's credentials or
// query secrets; use mask_url when a caller's own message shows a URL.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // GET, HEAD, POST, PUT, PATCH, DELETE, ...
  std::string url{};
  // Sent as given; a caller's User-Agent replaces the client's. A name or value holding CR, LF or
  // NUL fails the request (HttpErrorKind::InvalidHeader) before anything is sent.
  HttpHeaders headers{};
  std::string body{};   // sent for every method but GET and HEAD (POST sends it even when empty)
  // Replaces the client's total limit for this request; zero means no limit (long streams).
  std::optional<std::chrono::milliseconds> timeout{};
  // Fails with HttpErrorKind::TooLarge once the body grows past this; unlimited when not set.
  std::optional<std::size_t> max_body_bytes{};
  // A redirect may lead only to public addresses: every hop after the first is refused
  // (HttpErrorKind::Refused) before connecting when its host is, or resolves to, a loopback,
  // link-local, private or otherwise non-public address (see is_public_address).
  bool public_redirects_only = false;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;    // of the final response, in the order received
  std::string body;       // decoded (gzip, brotli, ... are undone)
  std::string final_url;  // after redirects

  // The first header of that name (ASCII case-insensitive), trimmed.
  std::optional<std::string> header(std::string_view name) const;
  bool ok() const { return status >= 200 && status < 300; }
};

enum class HttpErrorKind {
  Setup,       // libcurl could not be set up
  InvalidUrl,  // not an http(s) URL
  InvalidHeader,  // a header name or value holds CR, LF or NUL (nothing was sent)
  Dns,         // the host name did not resolve
  Connect,     // no connection (refused, unreachable)
  Proxy,       // the proxy could not be resolved, reached, or refused the tunnel
  Tls,         // handshake or certificate failure
  Timeout,     // the total time limit ran out
  TooLarge,    // the body grew past max_body_bytes
  Redirects,   // too many redirects
  Refused,     // a redirect led to an address the request does not allow
  Status,      // a stream got a non-2xx answer (status() tells which)
  Io,          // the connection broke off, or anything else
};

class HttpError : public std::runtime_error {
 public:
  HttpError(HttpErrorKind kind, const std::string& text, long status = 0)
      : std::runtime_error(text), kind_(kind), status_(status) {}
  HttpErrorKind kind() const { return kind_; }
  long status() const { return status_; }

 private:
  HttpErrorKind kind_;
  long status_;
};

// One server-sent event.
struct SseEvent {
  std::string event;  // the `event:` field; empty when the event named none
  std::string data;   // `data:` lines joined with "\n"
  std::string id;     // the last `id:` seen on the stream so far
};

struct HttpClientOptions {
  // Total limit for one request, from connecting until the body has been read (redirects
  // included). Zero means no limit.
  std::chrono::milliseconds timeout{30000};
  // Sent as User-Agent on every request when set; otherwise no User-Agent header at all.
  std::optional<std::string> user_agent;
  // A proxy for every request whose host `bypass` does not claim. "http://" is assumed when the
  // address has no scheme; an address that is no URL even then makes such requests go direct.
  // Setting a proxy turns the environment discovery below off.
  std::optional<std::string> proxy;
  std::function<bool(const std::string& host)> bypass;  // host without IPv6 brackets
  // Without `proxy`: take the proxy from the environment as it was when the client was built
  // (http_proxy/HTTP_PROXY, https_proxy/HTTPS_PROXY, all_proxy/ALL_PROXY, no_proxy/NO_PROXY; the
  // lower-case name wins when both are set). Off: every request goes direct.
  bool env_proxy_discovery = true;
  long max_redirects = 10;
};

// Immutable once built; any number of threads may use one client at once. Each request runs on
// its own libcurl handle, so no connection is shared between clients or concurrent requests.
class HttpClient {
 public:
  // Throws HttpError (Setup) when libcurl cannot be initialised.
  explicit HttpClient(HttpClientOptions options = {});

  // The whole response, whatever its status; throws HttpError when there is no response.
  HttpResponse request(const HttpRequest& req) const;

  // The body in chunks as they arrive. `on_chunk` sees the final response's status and headers
  // (body empty) with each chunk; returning false stops reading without an error. Returns the
  // status and headers.
  using ChunkSink = std::function<bool(const HttpResponse& head, std::string_view chunk)>;
  HttpResponse stream(const HttpRequest& req, const ChunkSink& on_chunk) const;

  // Server-sent events, each delivered as soon as its blank line arrives (an unterminated last
  // event is delivered at the end of the stream). Returning false stops the stream. A non-2xx
  // answer throws HttpError (Status) with the start of the body in its text.
  void stream_sse(const HttpRequest& req, const std::function<bool(const SseEvent&)>& on_event) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  struct Route;
  Route route_for(const std::string& scheme, const std::string& host) const;
  HttpResponse perform(const HttpRequest& req, const ChunkSink* sink, bool event_stream) const;

  HttpClientOptions options_;
  std::optional<std::string> proxy_url_;  // normalised `options_.proxy`, when it is a valid URL
  std::map<std::string, std::string> env_;  // proxy variables captured at construction
};

// Incremental parser for a server-sent event stream (exposed for callers that read streams
// another way, and for tests).
class SseParser {
 public:
  // Feeds bytes; calls `on_event` for each completed event. Returns false once a callback has
  // returned false (the rest of the input is then ignored).
  bool feed(std::string_view bytes, const std::function<bool(const SseEvent&)>& on_event);
  // Ends the stream: delivers a pending event that lacked its blank line.
  bool finish(const std::function<bool(const SseEvent&)>& on_event);

 private:
  bool line(std::string_view l, const std::function<bool(const SseEvent&)>& on_event);
  bool dispatch(const std::function<bool(const SseEvent&)>& on_event);

  std::string buf_;
  bool started_ = false;  // the optional byte-order mark has been checked
  bool after_cr_ = false;  // the last byte was a CR: a following LF belongs to it
  std::string event_, data_, last_id_;
  bool stopped_ = false;
};

// `url` with the user information and the values of secret-looking query or fragment keys
// (key, token, api_key, apikey, access_token, password, secret, ...) replaced by "***".
std::string mask_url(std::string_view url);

// The host of an http(s) URL, lower-cased, IPv6 without brackets; nothing when it does not parse.
std::optional<std::string> url_host(const std::string& url);

// A proxy address as the client uses it ("http://" put in front when it names no scheme), or
// nothing when it is no usable proxy URL (a client given such a proxy sends its requests direct).
std::optional<std::string> usable_proxy_url(std::string_view address);

// Whether a numeric IPv4 or IPv6 address is a public one: not loopback, unspecified, private
// (10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7), link-local (169.254/16, fe80::/10), multicast
// or reserved; an IPv4-mapped IPv6 address is judged by its IPv4 part. Text that is no numeric
// address gives false.
bool is_public_address(std::string_view ip);

// A status code with its standard reason phrase, as in "404 Not Found"; the bare number for a
// code that has none.
std::string status_text(long status);

}  // namespace core
