/*
 * Tests whether a TCP port accepts connections by starting a non-blocking connect and polling the
 * socket until it settles or the time runs out.
 */
#include "core/net_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace core {

std::error_code tcp_probe(std::string_view address, std::uint16_t port, std::chrono::milliseconds timeout) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Accepts numeric IPv4 only, so no name lookup can delay the probe.
  if (::inet_pton(AF_INET, std::string(address).c_str(), &addr.sin_addr) != 1) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      ec = {errno, std::generic_category()};
    } else {
      pollfd p{fd, POLLOUT, 0};
      // Fixed once, so that polls restarted after a signal do not extend the total wait.
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped at zero because a negative timeout would make poll wait without limit.
        const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          ec = {errno, std::generic_category()};
        } else if (n == 0) {
          ec = std::make_error_code(std::errc::timed_out);
        } else {
          int err = 0;
          socklen_t len = sizeof err;
          // Writable only means the attempt has ended; SO_ERROR tells how: 0 for connected,
          // otherwise the errno value, such as ECONNREFUSED.
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
          if (err != 0) ec = {err, std::generic_category()};
        }
        break;
      }
    }
  }
  ::close(fd);
  return ec;
}

}  // namespace core
