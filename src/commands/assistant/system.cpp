// The assistant's look at the machine: the process table, who holds a local TCP port, and six
// facts about the system.
#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "commands/assistant/assistant.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands::assistant {
using dispatch::Args;
using dispatch::CommandError;

namespace {

constexpr size_t kUnfilteredLines = 80;
constexpr auto kConnectLimit = std::chrono::seconds(2);
// ps and lsof answer at once; the limit only keeps a stuck one from holding the tool loop.
constexpr auto kProbeLimit = std::chrono::seconds(30);

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "x86";
#elif defined(__arm__)
constexpr const char* kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr const char* kArch = "riscv64";
#else
constexpr const char* kArch = "unknown";
#endif

// Full Unicode lower-casing of valid UTF-8.
std::string unicode_lower(std::string_view text) {
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered ? lowered : "");
  g_free(lowered);
  return out;
}

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// True when a TCP connection to 127.0.0.1:port is accepted within the limit.
bool port_accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kConnectLimit).count()));
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

std::optional<std::string> text_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !core::utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

json list_processes(const Args& args) {
  core::ProcessRequest proc;
  proc.program = "ps";
  proc.args = {"aux", "--sort=-%mem"};
  proc.timeout = kProbeLimit;
  core::ProcessResult r;
  try {
    r = core::run_process(proc);
  } catch (const core::SpawnError& e) {
    throw CommandError(std::string("获取进程列表失败: ") + e.what());
  }
  const std::string out = core::utf8_lossy(r.out);
  std::vector<std::string_view> lines = core::split_lines(out);

  const auto filter = args.opt_text("filter");
  if (!filter) {
    if (lines.size() > kUnfilteredLines) lines.resize(kUnfilteredLines);
    return join_lines(lines);
  }
  const std::string wanted = unicode_lower(*filter);
  std::vector<std::string_view> kept;
  bool matched = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string lowered = unicode_lower(lines[i]);
    const bool contains = lowered.find(wanted) != std::string::npos;
    // The header (it begins with USER) and separator lines stay whatever the filter.
    if (contains || lowered.starts_with("id") || lowered.starts_with("user") ||
        lowered.find("---") != std::string::npos) {
      kept.push_back(lines[i]);
    }
    // Found means a process line matched, not just the header.
    if (i > 0 && contains) matched = true;
  }
  if (!matched) return fmt::format("未找到匹配 '{}' 的进程", *filter);
  return join_lines(kept);
}

json check_port(const Args& args) {
  const uint16_t port = args.u16("port");
  if (!port_accepts(port)) return fmt::format("端口 {} 未被占用（空闲）", port);
  std::string text = fmt::format("端口 {} 已被占用（正在监听）", port);
  core::ProcessRequest proc;
  proc.program = "lsof";
  proc.args = {"-i", fmt::format(":{}", port), "-t"};
  proc.timeout = kProbeLimit;
  try {
    const auto r = core::run_process(proc);
    const std::string out = core::utf8_lossy(r.out);
    const std::string_view pids = core::trim_unicode(out);
    if (!pids.empty()) text += fmt::format("\n占用进程: {}", pids);
  } catch (const core::SpawnError&) {
    // Without lsof the owners are simply not named.
  }
  return text;
}

json system_info(const Args&) {
  const auto home = core::home_dir();
  std::string hostname = text_env("COMPUTERNAME").value_or(text_env("HOSTNAME").value_or("unknown"));
  return fmt::format(
      "OS: linux\nArch: {}\nHome: {}\nHostname: {}\nShell: bash (Linux default)\nPath separator: /", kArch,
      home ? core::utf8_lossy(home->string()) : "", hostname);
}

}  // namespace commands::assistant
