// Headless door: the dispatcher, the event channel and the front end over HTTP on 127.0.0.1.
//
// HTTP requests arrive on the server's own threads. Commands are handed to the main loop (where
// synchronous commands must run) and the request thread waits for the reply; asynchronous replies
// come back from a worker thread. Every event becomes one server-sent event for each open stream.
#include <glib-unix.h>
#include <glib.h>
#include <httplib.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <unordered_set>

#include "core/utf8.hpp"
#include "core/events.hpp"
#include "core/runtime.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/doors.hpp"
#include "shell/scheme.hpp"

namespace shell {
namespace {

constexpr const char* kTokenHeader = "X-Tavlin-Token";
constexpr const char* kTextPlain = "text/plain; charset=utf-8";
// Each request being answered, and each open event stream for as long as it lives, holds one of
// these threads; connections waiting for a request hold none.
constexpr std::size_t kServerThreads = 64;
// An idle event stream gets a comment this often, which is also how a vanished client is noticed.
constexpr auto kHeartbeat = std::chrono::seconds(10);
// A client whose stream falls this far behind is dropped rather than buffered without end. An
// install job can emit ten thousand log lines in a fraction of a second, so the bound is generous.
constexpr std::size_t kMaxQueuedEvents = 65536;
// The largest request body taken: room for the biggest real payload (a chat message with images).
constexpr std::size_t kMaxBodyBytes = 64u << 20;
// A request's head (request line and headers) must arrive whole within this time of the
// connection being opened or becoming idle, and within this size; a connection waiting for one
// costs no thread.
constexpr auto kHeadLimit = std::chrono::seconds(10);
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// The body of a request whose head was accepted must arrive within this time.
constexpr auto kBodyLimit = std::chrono::seconds(60);
// A reply that the client does not take for this long ends the connection.
constexpr int kWriteLimitMs = 5000;
// After an answer a worker waits this long for the next request on the same connection (a client
// calling one command after another) before handing the connection back to the lobby.
constexpr auto kLinger = std::chrono::milliseconds(50);
// Connections waiting for a request head; a new one beyond this closes the longest waiting.
constexpr std::size_t kMaxWaitingConnections = 1000;

// Values go out as they are: an ordered record keeps its key order, a plain `json` its sorted one.
std::string json_text(const ordered_json& v) {
  return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the access token");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

bool same_secret(const std::string& given, const std::string& token) {
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// The media type of a Content-Type value: parameters dropped, case folded.
std::string media_type(const std::string& content_type) {
  return core::ascii_lower(trim(std::string_view(content_type).substr(0, content_type.find(';'))));
}

// The request path as the client sent it (not percent-decoded), without the query.
std::string raw_path(const httplib::Request& req) {
  const std::string& target = req.target.empty() ? req.path : req.target;
  return target.substr(0, target.find('?'));
}

// Sets a complete body. Non-empty bodies go through a sized content provider, which the library
// never compresses: responses leave exactly as built.
void respond(httplib::Response& res, int status, const std::string& content_type, std::string body) {
  res.status = status;
  if (body.empty()) {
    res.set_content(std::string(), content_type);
    return;
  }
  auto data = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(data->size(), content_type,
                           [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(data->data() + offset, length);
                           });
}

// ---- event streams -------------------------------------------------------------------------

struct StreamClient {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
};

class EventHub {
 public:
  std::shared_ptr<StreamClient> join() {
    auto client = std::make_shared<StreamClient>();
    std::lock_guard lock(mu_);
    if (closed_) client->closed = true;
    clients_.push_back(client);
    return client;
  }

  void leave(const std::shared_ptr<StreamClient>& client) {
    std::lock_guard lock(mu_);
    std::erase(clients_, client);
  }

  void publish(const std::string& message) {
    std::lock_guard lock(mu_);
    for (auto& client : clients_) {
      {
        std::lock_guard client_lock(client->mu);
        if (client->closed) continue;
        if (client->queue.size() >= kMaxQueuedEvents) {
          client->closed = true;
          client->queue.clear();
        } else {
          client->queue.push_back(message);
        }
      }
      client->cv.notify_one();
    }
  }

  void close_all() {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& client : clients_) {
      {
        std::lock_guard client_lock(client->mu);
        client->closed = true;
      }
      client->cv.notify_one();
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<StreamClient>> clients_;
  bool closed_ = false;
};

// ---- connections ---------------------------------------------------------------------------
//
// The library's own loop gives every connection a thread from the moment it is accepted, so idle
// or slowly sending connections hold all threads. Here a connection is accepted into a lobby, one
// thread that polls every waiting connection and collects its request head without blocking; only
// a connection with a whole head gets a worker thread, and goes back to the lobby once answered.

using Clock = std::chrono::steady_clock;

struct Connection {
  explicit Connection(int socket) : fd(socket) {}
  ~Connection() { ::close(fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Whether the unread bytes hold a whole request head.
  bool has_head() const { return std::string_view(buf).find("\r\n\r\n", pos) != std::string_view::npos; }
  std::size_t unread() const { return buf.size() - pos; }
  void compact() {
    buf.erase(0, pos);
    pos = 0;
  }

  const int fd;
  std::string buf;      // bytes received and not yet handed to the request parser from `pos` on
  std::size_t pos = 0;
  Clock::time_point deadline;  // for the whole head while waiting, for the body while served
  bool close_after = false;    // the reply went out before the body was read: end the connection
};

// The connection a worker thread serves at the moment.
thread_local Connection* t_connection = nullptr;

// The library's view of a connection being served: the bytes the lobby collected first, then the
// socket, every read bounded by the connection's deadline.
class ConnectionStream : public httplib::Stream {
 public:
  explicit ConnectionStream(Connection& c) : c_(c) {}
  using httplib::Stream::write;

  bool is_readable() const override { return c_.unread() > 0 || wait(POLLIN, deadline_ms()) > 0; }
  bool is_writable() const override { return wait(POLLOUT, kWriteLimitMs) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (c_.unread() > 0) {
      const std::size_t n = std::min(size, c_.unread());
      std::memcpy(ptr, c_.buf.data() + c_.pos, n);
      c_.pos += n;
      return static_cast<ssize_t>(n);
    }
    if (wait(POLLIN, deadline_ms()) <= 0) return -1;
    ssize_t n;
    do {
      n = ::recv(c_.fd, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return c_.fd; }

 private:
  int deadline_ms() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c_.deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }
  int wait(short events, int ms) const {
    pollfd p{c_.fd, events, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    return rc;
  }
  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if (get(c_.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = {0};
    if (a.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  Connection& c_;
};

// Connections waiting for a whole request head: one thread, no blocking reads.
class Lobby {
 public:
  using Ready = std::function<void(std::shared_ptr<Connection>)>;

  explicit Lobby(Ready ready) : ready_(std::move(ready)) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe for the connection lobby");
  }
  ~Lobby() {
    stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  void start() { thread_ = std::thread([this] { run(); }); }
  void stop() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
      incoming_.clear();
    }
    wake();
    if (thread_.joinable()) thread_.join();
  }

  // A connection to wait on: newly accepted, or answered and kept open.
  void enter(std::shared_ptr<Connection> c) {
    c->deadline = Clock::now() + kHeadLimit;
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      incoming_.push_back(std::move(c));
    }
    wake();
  }

 private:
  void wake() {
    const char b = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
  }

  void run() {
    std::list<std::shared_ptr<Connection>> waiting;  // longest waiting first
    std::vector<pollfd> fds;
    std::vector<std::list<std::shared_ptr<Connection>>::iterator> at;
    while (true) {
      {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        for (auto& c : incoming_) {
          if (c->has_head()) {
            ready_(std::move(c));
            continue;
          }
          waiting.push_back(std::move(c));
          if (waiting.size() > kMaxWaitingConnections) waiting.pop_front();
        }
        incoming_.clear();
      }
      fds.assign(1, pollfd{wake_[0], POLLIN, 0});
      at.clear();
      Clock::time_point next = Clock::time_point::max();
      for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        fds.push_back(pollfd{(*it)->fd, POLLIN, 0});
        at.push_back(it);
        next = std::min(next, (*it)->deadline);
      }
      int timeout = -1;
      if (next != Clock::time_point::max()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
      if (fds[0].revents) {
        char drain[256];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
      const auto now = Clock::now();
      for (std::size_t i = 1; i < fds.size(); ++i) {
        auto it = at[i - 1];
        Connection& c = **it;
        if (fds[i].revents) {
          char chunk[16 * 1024];
          const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            waiting.erase(it);  // the client went away
            continue;
          }
          if (n > 0) c.buf.append(chunk, static_cast<std::size_t>(n));
          if (c.has_head()) {
            ready_(std::move(*it));
            waiting.erase(it);
            continue;
          }
          if (c.unread() > kMaxHeadBytes) {
            static constexpr std::string_view kTooLarge =
                "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] auto sent = ::send(c.fd, kTooLarge.data(), kTooLarge.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            waiting.erase(it);
            continue;
          }
        }
        if (now >= c.deadline) waiting.erase(it);  // idle, or a head sent too slowly
      }
    }
  }

  Ready ready_;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::vector<std::shared_ptr<Connection>> incoming_;
  bool stopped_ = false;
  std::thread thread_;
};

// Runs what the library hands its task queue at once, on the accepting thread: that is only the
// hand-over of an accepted connection to the lobby, which does not block.
class AcceptQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// The library's server with connections kept by the lobby and served by a fixed set of workers.
class DoorServer : public httplib::Server {
 public:
  explicit DoorServer(std::size_t workers)
      : workers_(workers), lobby_([this](std::shared_ptr<Connection> c) { hand_over(std::move(c)); }) {
    new_task_queue = [] { return new AcceptQueue; };
  }
  ~DoorServer() override { stop_all(); }

  void start_lobby() { lobby_.start(); }

  // The library listens with a backlog of five; a burst of connections would wait for the
  // client's SYN to be sent again (a second or more) instead of for the accepting thread.
  void widen_backlog() {
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
  }

  // Ends the listener, the lobby with every waiting connection, and every connection in service.
  void stop_all() {
    if (done_.exchange(true)) return;
    stop();
    lobby_.stop();
    {
      std::lock_guard lock(mu_);
      for (int fd : serving_) ::shutdown(fd, SHUT_RDWR);
    }
    workers_.shutdown();
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    lobby_.enter(std::make_shared<Connection>(sock));
    return true;
  }

  void hand_over(std::shared_ptr<Connection> c) {
    workers_.enqueue([this, c = std::move(c)]() mutable { serve(std::move(c)); });
  }

  // Serves requests on `c` while the client sends the next one right away; a connection that
  // falls silent goes back to the lobby.
  void serve(std::shared_ptr<Connection> c) {
    while (answer(c.get())) {
      c->compact();
      switch (await_head(*c)) {
        case Next::Head:
          continue;
        case Next::Wait:
          lobby_.enter(std::move(c));
          return;
        case Next::Gone:
          return;
      }
    }
  }

  enum class Next { Head, Wait, Gone };
  Next await_head(Connection& c) {
    const auto until = Clock::now() + kLinger;
    while (!c.has_head()) {
      if (c.unread() > kMaxHeadBytes) return Next::Wait;  // the lobby refuses it
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd p{c.fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return Next::Wait;
      char chunk[16 * 1024];
      const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0) return Next::Gone;
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return Next::Gone;
      }
      c.buf.append(chunk, static_cast<std::size_t>(n));
    }
    return Next::Head;
  }

  // Answers one request whose head has arrived; false when the connection is done with.
  bool answer(Connection* c) {
    {
      std::lock_guard lock(mu_);
      if (done_) return false;
      serving_.insert(c->fd);
    }
    c->deadline = Clock::now() + kBodyLimit;
    c->close_after = false;
    ConnectionStream stream(*c);
    bool closed = false;
    t_connection = c;
    const bool ok = process_request(stream, false, closed, [](httplib::Request&) {});
    t_connection = nullptr;
    {
      std::lock_guard lock(mu_);
      serving_.erase(c->fd);
    }
    if (c->close_after) {
      // Take what has already arrived of the unread body, so that closing does not reset the
      // connection before the client has read the answer.
      ::shutdown(c->fd, SHUT_WR);
      char drain[16 * 1024];
      for (int i = 0; i < 64 && ::recv(c->fd, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
      }
    }
    return ok && !closed && !c->close_after && !done_;
  }

  httplib::ThreadPool workers_;
  Lobby lobby_;
  std::mutex mu_;
  std::unordered_set<int> serving_;
  std::atomic<bool> done_{false};
};

// ---- the server ----------------------------------------------------------------------------

struct Outcome {
  bool known = true;
  dispatch::Reply reply;
};

class HeadlessServer {
 public:
  HeadlessServer(const ServeOptions& opts, std::string token) : opts_(opts), token_(std::move(token)) {}

  // Binds 127.0.0.1 (opts.port, or any free port for 0); returns the port, or -1.
  int bind() {
    server_.set_tcp_nodelay(true);
    server_.set_payload_max_length(kMaxBodyBytes);  // a body sent in chunks, whose size is not told first
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return screen_head(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                   : httplib::Server::HandlerResponse::Handled;
    });
    // A client that waits for "100 Continue" before sending the body hears the refusal instead.
    server_.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
      return screen_head(req, res) ? 100 : res.status;
    });
    routes();
    if (opts_.port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else {
      port_ = server_.bind_to_port("127.0.0.1", opts_.port) ? opts_.port : -1;
    }
    if (port_ > 0) {
      server_.widen_backlog();
      const std::string suffix = ":" + std::to_string(port_);
      allowed_hosts_ = {"127.0.0.1" + suffix, "localhost" + suffix};
      allowed_origins_ = {"http://127.0.0.1" + suffix, "http://localhost" + suffix};
    }
    return port_;
  }

  void start() {
    // The sink keeps the hub alive: an emit already under way may still reach it after removal.
    sink_id_ = core::add_event_sink([hub = hub_](const std::string& name, const ordered_json& payload) {
      hub->publish("data: " + json_text(ordered_json{{"event", name}, {"payload", payload}}) + "\n\n");
    });
    server_.start_lobby();
    listener_ = std::thread([this] { server_.listen_after_bind(); });
  }

  // Ends every stream and every wait for a reply, then the server itself.
  void stop() {
    core::remove_event_sink(sink_id_);
    stopping_ = true;
    hub_->close_all();
    server_.stop_all();
    if (listener_.joinable()) listener_.join();
  }

 private:
  void routes() {
    // Host, origin, token, type and size were checked from the head (head_allowed).
    server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string path = raw_path(req);
      if (path.rfind("/__api/", 0) != 0) return respond(res, 404, kTextPlain, "Not Found");
      handle_command(path.substr(7), req, res);
    });
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string path = raw_path(req);
      if (path == "/__events") return handle_events(req, res);
      if (path.rfind("/__api/", 0) == 0) return respond(res, 405, kTextPlain, "method not allowed");
      handle_static(path, res);
    });
    auto refuse = [](const httplib::Request&, httplib::Response& res) {
      respond(res, 405, kTextPlain, "method not allowed");
    };
    server_.Put(R"(/.*)", refuse);
    server_.Patch(R"(/.*)", refuse);
    server_.Delete(R"(/.*)", refuse);
    server_.Options(R"(/.*)", refuse);
  }

  static bool has_body(const httplib::Request& req) {
    return req.has_header("Transfer-Encoding") ||
           (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
  }

  // Everything that can be decided from the request head is, before a byte of the body is read:
  // the host and origin of every request; the token, type and size of a command's body; and no
  // body at all where no route reads one. False when `res` holds the refusal.
  bool head_allowed(const httplib::Request& req, httplib::Response& res) {
    // Only our own origin may call: a page of another site that resolves its name to 127.0.0.1
    // still sends its own name as the host, and a page sends its own origin with what it posts.
    const std::string host = core::ascii_lower(req.get_header_value("Host"));
    if (std::find(allowed_hosts_.begin(), allowed_hosts_.end(), host) == allowed_hosts_.end()) {
      respond(res, 403, kTextPlain, "forbidden host");
      return false;
    }
    if (req.has_header("Origin")) {
      const std::string origin = core::ascii_lower(req.get_header_value("Origin"));
      if (std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) == allowed_origins_.end()) {
        respond(res, 403, kTextPlain, "forbidden origin");
        return false;
      }
    }
    if (req.method != "POST" || raw_path(req).rfind("/__api/", 0) != 0) {
      if (!has_body(req)) return true;
      respond(res, req.method == "POST" ? 404 : 405, kTextPlain, req.method == "POST" ? "Not Found" : "method not allowed");
      return false;
    }
    if (!same_secret(req.get_header_value(kTokenHeader), token_)) {
      respond(res, 403, kTextPlain, "invalid token");
      return false;
    }
    if (media_type(req.get_header_value("Content-Type")) != "application/json") {
      respond(res, 415, kTextPlain, "content type must be application/json");
      return false;
    }
    if (req.has_header("Content-Length")) {
      const std::string length = req.get_header_value("Content-Length");
      if (length.empty() || length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos) {
        respond(res, 400, kTextPlain, "invalid Content-Length");
        return false;
      }
      if (std::stoull(length) > kMaxBodyBytes) {
        respond(res, 413, kTextPlain, "request body too large");
        return false;
      }
    }
    return true;
  }

  // head_allowed; a refused request whose body was not read ends its connection.
  bool screen_head(const httplib::Request& req, httplib::Response& res) {
    if (head_allowed(req, res)) return true;
    if (t_connection && has_body(req)) {
      t_connection->close_after = true;
      res.set_header("Connection", "close");
    }
    return false;
  }

  bool token_ok(const std::string& given) const { return same_secret(given, token_); }

  void handle_command(const std::string& name, const httplib::Request& req, httplib::Response& res) {
    dispatch::Payload payload;
    if (!req.body.empty()) {
      try {
        payload.value = json::parse(req.body);
      } catch (const json::parse_error&) {
        return respond(res, 400, kTextPlain, "invalid JSON body");
      }
    }

    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = promise->get_future();
    core::post_main([name, payload = std::move(payload), promise]() mutable {
      bool known = dispatch::dispatch(name, std::move(payload), [promise](dispatch::Reply reply) {
        promise->set_value(Outcome{true, std::move(reply)});
      });
      if (!known) promise->set_value(Outcome{false, {}});
    });
    while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
      if (stopping_) return respond(res, 503, kTextPlain, "server is shutting down");
    }
    Outcome outcome = future.get();
    if (!outcome.known) return respond(res, 404, kTextPlain, dispatch::unknown_command_text(name));
    if (outcome.reply.ok) return respond(res, 200, "application/json", json_text(outcome.reply.value));
    respond(res, 422, kTextPlain, outcome.reply.error);
  }

  void handle_events(const httplib::Request& req, httplib::Response& res) {
    std::string given = req.has_header(kTokenHeader) ? req.get_header_value(kTokenHeader)
                                                     : req.get_param_value("token");
    if (!token_ok(given)) return respond(res, 403, kTextPlain, "invalid token");

    auto client = hub_->join();
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    // "text/event-stream" exactly: the library leaves that type uncompressed.
    res.set_chunked_content_provider(
        "text/event-stream",
        [client, opened = false](std::size_t, httplib::DataSink& sink) mutable {
          std::string out;
          if (!opened) {
            opened = true;
            out = ": ok\n\n";
          } else {
            std::unique_lock lock(client->mu);
            client->cv.wait_for(lock, kHeartbeat, [&] { return client->closed || !client->queue.empty(); });
            if (client->closed) {
              lock.unlock();
              sink.done();
              return true;
            }
            if (client->queue.empty()) {
              out = ": ping\n\n";
            } else {
              for (auto& message : client->queue) out += message;
              client->queue.clear();
            }
          }
          return sink.write(out.data(), out.size());
        },
        [hub = hub_, client](bool) { hub->leave(client); });
  }

  void handle_static(const std::string& path, httplib::Response& res) {
    SchemeResponse r = handle_scheme_request(path, opts_.update_dir);
    if (r.content_type) return respond(res, r.status, *r.content_type, std::move(r.body));
    // No type known: the bytes go out without a guess at what they are.
    respond(res, r.status, r.status == 200 ? "application/octet-stream" : kTextPlain, std::move(r.body));
  }

  const ServeOptions& opts_;
  const std::string token_;
  DoorServer server_{kServerThreads};
  std::vector<std::string> allowed_hosts_, allowed_origins_;
  std::shared_ptr<EventHub> hub_ = std::make_shared<EventHub>();
  std::thread listener_;
  std::atomic<bool> stopping_{false};
  int port_ = -1;
  int sink_id_ = 0;
};

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run_serve(const ServeOptions& opts) {
  // A client that goes away mid-write must cost us a failed write, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::string token;
  try {
    token = random_token();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavlin-zazezedez: %s\n", e.what());
    return 1;
  }

  HeadlessServer server(opts, token);
  const int port = server.bind();
  if (port <= 0) {
    std::fprintf(stderr, "tavlin-zazezedez: cannot listen on 127.0.0.1:%d\n", opts.port);
    return 1;
  }

  // Own the main context from here on: a command posted from a request thread then always waits
  // for the loop, even one that arrives before the loop runs.
  g_main_context_acquire(g_main_context_default());
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const guint term_source = g_unix_signal_add(SIGTERM, quit_loop, loop);
  const guint int_source = g_unix_signal_add(SIGINT, quit_loop, loop);

  server.start();
  std::printf("TAVLIN_SERVE http://127.0.0.1:%d %s\n", port, token.c_str());
  std::fflush(stdout);

  g_main_loop_run(loop);

  g_source_remove(term_source);
  g_source_remove(int_source);
  server.stop();
  g_main_loop_unref(loop);
  g_main_context_release(g_main_context_default());
  return 0;
}

}  // namespace shell
