// The fake Hermes gateway (`tests/fakes/hermes gateway run`) as a child of a test: started on a free
// loopback port of its own, killed when the object goes.
#pragma once
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/process.hpp"
#include "tests/unit/support/loopback_port.hpp"

namespace hermes_testing {

using testing_support::free_port;
using testing_support::PortListener;

inline bool port_open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class FakeGateway {
 public:
  // Runs `hermes gateway run` of the fake with this environment (HERMES_HOME among it) and waits up
  // to 30 s for `port` to open.
  FakeGateway(const std::filesystem::path& fake, core::Environment env, int port) : port_(port) {
    core::ProcessRequest p{.program = fake.string(), .args = {"gateway", "run"}, .env = std::move(env)};
    pid_ = core::spawn_detached(p);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!port_open(port)) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the fake gateway did not open its port");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~FakeGateway() { ::kill(pid_, SIGKILL); }
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_;
};

}  // namespace hermes_testing
