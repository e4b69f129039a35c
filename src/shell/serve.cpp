// Headless door: the dispatcher, the event channel and the front end over HTTP on 127.0.0.1.
//
// HTTP requests arrive on the server's own threads. Commands are handed to the main loop (where
// synchronous commands must run) and the request thread waits for the reply; asynchronous replies
// come back from a worker thread. Every event becomes one server-sent event for each open stream.
#include <glib-unix.h>
#include <glib.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>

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
// Each open event stream holds one server thread for as long as it lives.
constexpr std::size_t kServerThreads = 64;
// An idle event stream gets a comment this often, which is also how a vanished client is noticed.
constexpr auto kHeartbeat = std::chrono::seconds(10);
// A client whose stream falls this far behind is dropped rather than buffered without end. An
// install job can emit ten thousand log lines in a fraction of a second, so the bound is generous.
constexpr std::size_t kMaxQueuedEvents = 65536;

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
    server_.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(1000000);
    routes();
    if (opts_.port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else {
      port_ = server_.bind_to_port("127.0.0.1", opts_.port) ? opts_.port : -1;
    }
    if (port_ > 0) {
      const std::string suffix = ":" + std::to_string(port_);
      allowed_hosts_ = {"127.0.0.1" + suffix, "localhost" + suffix};
    }
    return port_;
  }

  void start() {
    // The sink keeps the hub alive: an emit already under way may still reach it after removal.
    sink_id_ = core::add_event_sink([hub = hub_](const std::string& name, const ordered_json& payload) {
      hub->publish("data: " + json_text(ordered_json{{"event", name}, {"payload", payload}}) + "\n\n");
    });
    listener_ = std::thread([this] { server_.listen_after_bind(); });
  }

  // Ends every stream and every wait for a reply, then the server itself.
  void stop() {
    core::remove_event_sink(sink_id_);
    stopping_ = true;
    hub_->close_all();
    server_.stop();
    if (listener_.joinable()) listener_.join();
  }

 private:
  void routes() {
    server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      if (!host_allowed(req, res)) return;
      const std::string path = raw_path(req);
      if (path.rfind("/__api/", 0) != 0) return respond(res, 404, kTextPlain, "Not Found");
      handle_command(path.substr(7), req, res);
    });
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      if (!host_allowed(req, res)) return;
      const std::string path = raw_path(req);
      if (path == "/__events") return handle_events(req, res);
      if (path.rfind("/__api/", 0) == 0) return respond(res, 405, kTextPlain, "method not allowed");
      handle_static(path, res);
    });
    auto refuse = [this](const httplib::Request& req, httplib::Response& res) {
      if (!host_allowed(req, res)) return;
      respond(res, 405, kTextPlain, "method not allowed");
    };
    server_.Put(R"(/.*)", refuse);
    server_.Patch(R"(/.*)", refuse);
    server_.Delete(R"(/.*)", refuse);
    server_.Options(R"(/.*)", refuse);
  }

  // Only our own origin may call: a page of another site that resolves its name to 127.0.0.1
  // still sends its own name as the host.
  bool host_allowed(const httplib::Request& req, httplib::Response& res) {
    const std::string host = core::ascii_lower(req.get_header_value("Host"));
    if (std::find(allowed_hosts_.begin(), allowed_hosts_.end(), host) != allowed_hosts_.end()) return true;
    respond(res, 403, kTextPlain, "forbidden host");
    return false;
  }

  bool token_ok(const std::string& given) const { return same_secret(given, token_); }

  void handle_command(const std::string& name, const httplib::Request& req, httplib::Response& res) {
    if (!token_ok(req.get_header_value(kTokenHeader))) return respond(res, 403, kTextPlain, "invalid token");
    if (media_type(req.get_header_value("Content-Type")) != "application/json") {
      return respond(res, 415, kTextPlain, "content type must be application/json");
    }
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
  httplib::Server server_;
  std::vector<std::string> allowed_hosts_;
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
