// A TCP reachability probe: opens a connection and closes it at once.
#pragma once
#include <chrono>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace core {

// Connects to the IPv4 `address` (dotted quad) on `port` within `timeout` and closes the
// connection at once. Nothing when it connected; otherwise the reason (refused, timed out, an
// address that does not parse: invalid_argument).
std::error_code tcp_probe(std::string_view address, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace core
