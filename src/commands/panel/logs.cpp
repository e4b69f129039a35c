// The log viewer's backend: the tail of, and a search in, the fixed log files under ~/.openclaw/logs.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kTailWindow = 1024 * 1024;
constexpr std::uint64_t kSearchWindow = 2 * 1024 * 1024;
constexpr std::uint32_t kDefaultTailLines = 200;
constexpr std::uint32_t kDefaultSearchResults = 50;

// Always the home directory's .openclaw/logs, whatever the OpenClaw directory resolves to.
fs::path log_path(std::string_view name) {
  std::string_view file = "gateway.log";
  if (name == "gateway-err") file = "gateway.err.log";
  else if (name == "guardian") file = "guardian.log";
  else if (name == "guardian-backup") file = "guardian-backup.log";
  else if (name == "config-audit") file = "config-audit.jsonl";
  auto home = core::home_dir();
  return (home ? *home : fs::path()) / ".openclaw" / "logs" / file;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Window {
  std::string data;                       // what was read
  std::uint64_t size = 0;                 // the file's size when it was measured
  std::optional<std::error_code> failed;  // a read failure after `data`
};

// Reads the last `window` bytes of the file (all of it when smaller). Throws the command's texts
// for open, size and seek failures; a read failure is reported in the result.
Window read_window(const fs::path& path, std::uint64_t window) {
  Window w;
  // Opened without blocking: a pipe at a log's name is refused below, never waited on.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) throw dispatch::CommandError("打开日志失败: " + core::error_text(last_error()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    throw dispatch::CommandError("获取文件元数据失败: " + core::error_text(last_error()));
  // A folder fails at its first read, as before; a pipe or a device is never read.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    throw dispatch::CommandError(core::named_read_error_text(path, core::not_regular_file_error()));
  w.size = static_cast<std::uint64_t>(st.st_size);
  const off_t start = w.size >= window ? static_cast<off_t>(w.size - window) : 0;
  if (::lseek(fd.get(), start, SEEK_SET) < 0)
    throw dispatch::CommandError("Seek 失败: " + core::error_text(last_error()));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      w.failed = last_error();
      break;
    }
    if (n == 0) break;
    w.data.append(buf, static_cast<size_t>(n));
  }
  return w;
}

// Full Unicode lower-casing of valid UTF-8.
std::string lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
  }
  gchar* low = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
  std::string out(low);
  g_free(low);
  return out;
}

bool exists_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

json read_log_tail(const dispatch::Args& args) {
  const std::uint32_t n = args.opt_u32("lines").value_or(kDefaultTailLines);
  const fs::path path = log_path(args.text("logName"));
  if (!exists_followed(path)) return "";
  Window w = read_window(path, kTailWindow);
  if (w.failed) throw dispatch::CommandError("读取日志失败: " + core::error_text(*w.failed));
  const std::string text = core::utf8_lossy(w.data);
  auto lines = core::split_lines(text);
  // The window of a larger file may begin inside a line.
  if (w.size > kTailWindow && lines.size() >= 2) lines.erase(lines.begin());
  const size_t keep = std::min<size_t>(n, lines.size());
  std::string out;
  for (size_t i = lines.size() - keep; i < lines.size(); ++i) {
    if (i != lines.size() - keep) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

json search_log(const dispatch::Args& args) {
  const std::uint32_t m = args.opt_u32("maxResults").value_or(kDefaultSearchResults);
  const fs::path path = log_path(args.text("logName"));
  if (!exists_followed(path)) return json::array();
  Window w = read_window(path, kSearchWindow);
  std::string_view window = w.data;
  if (w.failed) {
    // A search stops at the line it cannot read; the complete lines before it stand.
    size_t nl = window.rfind('\n');
    window = nl == std::string_view::npos ? std::string_view() : window.substr(0, nl + 1);
  }
  const std::string query = lower(args.text("query"));
  if (w.size > kSearchWindow) {
    // The window may begin inside a line, even inside a character: skip to the first line start.
    if (size_t nl = window.find('\n'); nl != std::string_view::npos) window.remove_prefix(nl + 1);
  }
  std::vector<std::string_view> matches;
  for (std::string_view line : core::split_lines(window)) {
    if (!core::utf8_valid(line)) break;
    if (query.empty() || lower(line).find(query) != std::string::npos) matches.push_back(line);
  }
  const size_t keep = std::min<size_t>(m, matches.size());
  json out = json::array();
  for (size_t i = matches.size() - keep; i < matches.size(); ++i) out.push_back(std::string(matches[i]));
  return out;
}

}  // namespace

void register_log_commands() {
  dispatch::register_handler("read_log_tail", read_log_tail);
  dispatch::register_handler("search_log", search_log);
}

}  // namespace commands
