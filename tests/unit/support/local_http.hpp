// Small HTTP servers on 127.0.0.1 for client tests: a plain server whose routes the test adds,
// a forward proxy that records every request it receives and answers it itself (it never
// forwards anything), and a guard that clears the proxy variables of the environment.
#pragma once
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/unit/support/temp_dir.hpp"

namespace testing_support {

class LocalServer {
 public:
  LocalServer() { server.set_tcp_nodelay(true); }
  ~LocalServer() { stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Binds a free loopback port and serves on a thread; add routes before calling.
  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("could not bind a loopback port");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // stop() is lost on a server whose accept loop has not begun yet.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (thread_.joinable()) {
      server.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

// A forward proxy stand-in: records "<METHOD> <request target>" and the Host header of each
// request and answers every one with `reply` and the status `status`.
class RecordingProxy {
 public:
  explicit RecordingProxy(std::string reply, int status = 200) : reply_(std::move(reply)), status_(status) {
    srv_.server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(req.method + " " + req.target);
        hosts_.push_back(req.get_header_value("Host"));
      }
      res.status = status_;
      res.set_content(reply_, "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    srv_.start();
  }

  int port() const { return srv_.port(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(srv_.port()); }
  std::vector<std::string> seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  std::vector<std::string> hosts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return hosts_;
  }

 private:
  std::string reply_;
  int status_;
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
  std::vector<std::string> hosts_;
  LocalServer srv_;  // last: stopped before the members its handler uses go away
};

// Clears every proxy variable for one scope and restores them afterwards, so that a machine's own
// proxy settings never leak into a test.
class ProxyEnvGuard {
 public:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  ProxyEnvGuard() {
    for (const char* name : kNames) ::unsetenv(name);
  }
  ProxyEnvGuard(const ProxyEnvGuard&) = delete;
  ProxyEnvGuard& operator=(const ProxyEnvGuard&) = delete;

  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  SavedEnv saved_{kNames};
};

}  // namespace testing_support
