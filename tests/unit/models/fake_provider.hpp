// The fake model provider of tests/fakes/provider (a Node.js server) as a child of the test: its
// own process group, killed with everything in it when the object goes; its request records read
// over its control route.
#pragma once
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace testing_support {

class FakeProvider {
 public:
  FakeProvider() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string script = std::string(TAVLIN_SOURCE_DIR) + "/tests/fakes/provider/server.js";
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(fds[1], STDOUT_FILENO);
      ::execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(fds[1]);
    out_ = fds[0];

    // The first line is "PROVIDER_READY http://127.0.0.1:<port>".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    const std::string marker = "PROVIDER_READY ";
    if (line.rfind(marker, 0) != 0 || line.find('\n') == std::string::npos) {
      throw std::runtime_error("the fake provider did not start (is node on PATH?): " + line);
    }
    url_ = line.substr(marker.size(), line.find('\n') - marker.size());
    port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
  }
  ~FakeProvider() {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const { return url_ + path; }

  // Every request since the last clear(), oldest first.
  nlohmann::json records() const {
    httplib::Client c("127.0.0.1", port_);
    auto res = c.Get("/__records");
    if (!res || res->status != 200) throw std::runtime_error("could not read the fake provider's records");
    return nlohmann::json::parse(res->body);
  }
  // The only request since the last clear().
  nlohmann::json only_record() const {
    auto all = records();
    if (all.size() != 1) throw std::runtime_error("expected one request, got " + all.dump());
    return all[0];
  }
  void clear() const {
    httplib::Client c("127.0.0.1", port_);
    c.Delete("/__records");
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string url_;
  int port_ = 0;
};

}  // namespace testing_support
