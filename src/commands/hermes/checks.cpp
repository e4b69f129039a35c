// Hermes Agent: the checks of the Python tool chain and of the installed Hermes Agent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "commands/hermes/agent_api.hpp"
#include "commands/hermes/config.hpp"
#include "commands/hermes/gateway.hpp"
#include "commands/hermes/install.hpp"
#include "commands/hermes/runtime.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace hermes {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kGatewayConnectLimit{800};

// Paths are raw bytes on Linux and need not be UTF-8, so they are decoded lossily before they go
// into JSON.
std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }

// symlink_status looks at the link itself, so a dangling symlink counts as present. Errors land in
// `ec` and read as absent instead of throwing.
bool exists_any_kind(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) || fs::exists(p, ec);
}

// A decimal number of digits only that fits 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so `n` is below 2^32 before the next multiplication and 64 bits
    // cannot overflow, however long the input is. 4294967295 passes, 4294967296 is refused.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

struct PyVersion {
  std::uint32_t major = 0, minor = 0, patch = 0;
};

// "Python 3.12.4" (or a bare "3.12") -> 3.12.4; a third part that is no number counts as 0.
std::optional<PyVersion> python_version(std::string_view answer) {
  if (answer.size() >= 7 && answer.starts_with("Python ")) answer.remove_prefix(7);
  answer = commands::trim_ws(answer);
  std::vector<std::string_view> parts;
  // Empty parts are kept: "3." gives "3" and "", and the empty minor part then fails in parse_u32
  // instead of reading as 0.
  for (size_t start = 0;;) {
    size_t dot = answer.find('.', start);
    parts.push_back(answer.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2) return std::nullopt;
  auto major = parse_u32(parts[0]);
  auto minor = parse_u32(parts[1]);
  if (!major || !minor) return std::nullopt;
  PyVersion v{*major, *minor, 0};
  // A pre-release such as "3.13.0rc1" has the third part "0rc1", which is no number, so the result
  // is 3.13.0.
  if (parts.size() >= 3) v.patch = parse_u32(parts[2]).value_or(0);
  return v;
}

// Only the success of the run counts; what the program prints is not looked at.
bool answers(const std::string& program, const std::string& search_path) {
  return run_at_path(program, {"--version"}, search_path).ok;
}

std::string platform_name() {
#if defined(__aarch64__)
  return "linux-arm64";
#elif defined(__x86_64__)
  return "linux-x64";
#else
  return "linux-unknown";
#endif
}

ordered_json check_python(const dispatch::Args&) {
  const std::string search = hermes_enhanced_path();
  ordered_json out;
  out["platform"] = platform_name();
  std::optional<PyVersion> version;
  std::string command;
  for (const char* candidate : {"python3", "python"}) {
    RunResult r = run_at_path(candidate, {"--version"}, search);
    if (!r.ok) continue;
    // A candidate that runs but prints no readable version leaves `version` empty and the loop
    // goes on, so `version` and `command` are set together or not at all.
    if ((version = python_version(r.text))) {
      command = candidate;
      break;
    }
  }
  out["installed"] = version.has_value();
  if (version) {
    out["version"] = fmt::format("{}.{}.{}", version->major, version->minor, version->patch);
    // The major number decides first, so 4.0 passes although its minor is below 10; 3.9 fails and
    // 3.10 passes.
    out["versionOk"] = version->major > 3 || (version->major == 3 && version->minor >= 10);
    out["pythonCmd"] = command;
    auto where = find_executable_path(command, search);
    out["path"] = where ? ordered_json(*where) : ordered_json(nullptr);
  } else {
    // The same keys are written when no Python was found, so the answer keeps one shape for its
    // readers.
    out["version"] = nullptr;
    out["versionOk"] = false;
    out["pythonCmd"] = nullptr;
    out["path"] = nullptr;
  }
  out["hasPip"] = answers("pip", search) || answers("pip3", search);
  out["hasPipx"] = answers("pipx", search);
  // A `uv` lying in its own folder counts without being run; the search path is tried only when it
  // is not there.
  out["hasUv"] = exists_any_kind(uv_bin_dir() / "uv") || answers("uv", search);
  out["hasGit"] = answers("git", search);
  out["hasBrew"] = answers("brew", search);
  return out;
}

// The first word that begins with "v" or a digit (else the whole answer), without leading "v"s.
std::string hermes_version_of(const std::string& answer) {
  // The whole answer is the fallback. "Hermes Agent v1.2.0" passes over two words, takes "v1.2.0"
  // and ends as "1.2.0".
  std::string_view pick = answer;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < answer.size()) {
    while (i < answer.size() && space(answer[i])) ++i;
    size_t start = i;
    while (i < answer.size() && !space(answer[i])) ++i;
    // An empty word means only white space was left, so the end of the answer has been reached.
    if (start == i) break;
    char c = answer[start];
    if (c == 'v' || (c >= '0' && c <= '9')) {
      pick = std::string_view(answer).substr(start, i - start);
      break;
    }
  }
  while (pick.starts_with('v')) pick.remove_prefix(1);
  return std::string(pick);
}

// The environment variable wins over the marker file, which is asked only when the variable is
// unset or not UTF-8. A set value that matches no known word gives "unknown", not null.
ordered_json managed_by(const fs::path& home) {
  const char* v = std::getenv("HERMES_MANAGED");
  if (!v || !core::utf8_valid(v)) {
    return exists_any_kind(home / ".managed") ? ordered_json("NixOS") : ordered_json(nullptr);
  }
  const std::string m = core::ascii_lower(commands::trim_ws(v));
  for (const char* yes : {"1", "yes", "nix", "true", "nixos"}) {
    if (m == yes) return "NixOS";
  }
  if (m == "brew" || m == "homebrew") return "Homebrew";
  return "unknown";
}

// "host:port" for an IPv4 or bracketed IPv6 address with a decimal port, else nothing.
std::optional<sockaddr_storage> socket_address(std::string_view text, socklen_t& len) {
  // The last colon separates the port, so the colons inside a bracketed address stay with the
  // host: "[::1]:8642" gives "[::1]" and "8642".
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  auto port = parse_u32(port_text);
  if (!port || *port > 65535) return std::nullopt;
  // sockaddr_storage has room for both families. `len` reports how much of it the chosen family
  // uses, and connect needs that exact size.
  sockaddr_storage ss{};
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string h(host.substr(1, host.size() - 2));
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
    // inet_pton reads numeric addresses only, so no name lookup can happen here and hold up the
    // caller.
    if (inet_pton(AF_INET6, h.c_str(), &a6->sin6_addr) != 1) return std::nullopt;
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<std::uint16_t>(*port));
    len = sizeof(sockaddr_in6);
    return ss;
  }
  std::string h(host);
  auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
  if (inet_pton(AF_INET, h.c_str(), &a4->sin_addr) != 1) return std::nullopt;
  a4->sin_family = AF_INET;
  a4->sin_port = htons(static_cast<std::uint16_t>(*port));
  len = sizeof(sockaddr_in);
  return ss;
}

bool connects_within(const sockaddr_storage& addr, socklen_t len, std::chrono::milliseconds limit) {
  // The socket is non-blocking so that connect returns at once and the wait can be bounded by poll
  // instead of the kernel's much longer connect timeout.
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // A timeout returns 0 and an interrupted wait returns -1; both leave `ok` false.
    if (::poll(&p, 1, static_cast<int>(limit.count())) == 1) {
      // A refused connection also makes the socket ready, so readiness alone proves nothing;
      // SO_ERROR holds the real outcome of the connect.
      int err = 0;
      socklen_t elen = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool gateway_answers(const std::string& gateway_url, std::uint16_t port) {
  std::string_view rest = gateway_url;
  while (rest.starts_with("http://")) rest.remove_prefix(7);
  while (rest.starts_with("https://")) rest.remove_prefix(8);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  std::string address(rest);
  if (address.find(':') == std::string::npos) address += ":" + std::to_string(port);
  socklen_t len = 0;
  auto addr = socket_address(address, len);
  if (!addr) return false;
  return connects_within(*addr, len, kGatewayConnectLimit);
}

namespace {

ordered_json check_hermes(const dispatch::Args&) {
  const std::string search = hermes_enhanced_path();
  ordered_json out;
  RunResult r = run_at_path("hermes", {"version"}, search);
  // The `--version` flag is the second try, for when the `version` subcommand does not succeed.
  if (!r.ok) r = run_at_path("hermes", {"--version"}, search);
  out["installed"] = r.ok;
  if (r.ok) {
    out["version"] = hermes_version_of(r.text);
    auto where = find_executable_path("hermes", search);
    out["path"] = where ? ordered_json(*where) : ordered_json(nullptr);
  } else {
    out["version"] = nullptr;
    out["path"] = nullptr;
  }
  const fs::path home = hermes_home();
  out["managed"] = managed_by(home);
  out["configExists"] = exists_any_kind(home / "config.yaml");
  out["envExists"] = exists_any_kind(home / ".env");
  out["hermesHome"] = path_text(home);
  std::string error;
  // Unlike `version` and `path`, which become null, `model` is left out when the file cannot be
  // read as UTF-8 or names no model.
  if (auto text = core::read_utf8_file(home / "config.yaml", error)) {
    if (auto model = read_config_model(*text)) out["model"] = *model;
  }
  // The port comes from config.yaml while the URL may come from the panel setting, so
  // `gatewayPort` can differ from the port inside `gatewayUrl`.
  const std::uint16_t port = hermes_gateway_port();
  const std::string url = hermes_gateway_url();
  // This opens a TCP connection and sends no HTTP request, so any listener at the address counts.
  // It can hold the command for up to 800 ms.
  out["gatewayRunning"] = gateway_answers(url, port);
  out["gatewayPort"] = port;
  out["gatewayUrl"] = url;
  return out;
}

}  // namespace
}  // namespace hermes

namespace commands {

void register_hermes_check_commands() {
  dispatch::register_handler("check_python", hermes::check_python);
  dispatch::register_handler("check_hermes", hermes::check_hermes);
}

}  // namespace commands
