// Loopback ports for tests: one for a server a test starts a little later (a fake gateway, a
// "dead" address), and a bystander listening on one.
#pragma once
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>

namespace testing_support {

// Free a moment ago, and taken below the range Linux hands out by itself (32768 up): asking the
// system for port 0 returns a port from that range, which the next server that binds port 0 or any
// outgoing connection may take before our server binds it. Other test runs on the machine do that
// all the time. Below 32768 only another test's pick can meet ours.
inline std::uint16_t free_port() {
  static std::mt19937 gen(std::random_device{}());
  std::uniform_int_distribution<int> pick(20'000, 32'767);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(pick(gen));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (bound) return port;
  }
  throw std::runtime_error("no free loopback port found");
}

// Something else listening on a loopback port: a gateway "started by hand", another program.
class PortListener {
 public:
  explicit PortListener(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1:" << port;
    }
  }
  ~PortListener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  PortListener(const PortListener&) = delete;
  PortListener& operator=(const PortListener&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace testing_support
