// The assistant's file tools: read a text file, write one, list a directory. Paths are taken as
// received (no "~" expansion, no allow-list): what the assistant may touch is decided by the page.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "commands/assistant/assistant.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands::assistant {
namespace fs = std::filesystem;
using dispatch::Args;
using dispatch::CommandError;

namespace {

constexpr size_t kReadReplyLimit = 50'000;
constexpr size_t kListLimit = 200;

std::string errno_text(int code) { return core::error_text(std::error_code(code, std::generic_category())); }

// Length of the longest prefix of `bytes` that does not end inside a multi-byte sequence that
// more bytes could still complete; the rest is carried into the next chunk.
size_t complete_prefix(std::string_view bytes) {
  const size_t n = bytes.size();
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xc0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
    if (b >= 0xf8) need = 1;  // never valid: let the check reject it
    return need > back ? n - back : n;
  }
  return n;
}

// Reads the head of the file the reply can show (plus a few bytes to finish a character) and
// checks it as UTF-8; the rest is counted from the file's size, never read.
struct ReadOutcome {
  std::string head;
  uint64_t total = 0;
};

ReadOutcome read_text_head(const std::string& path, size_t keep) {
  std::error_code ec;
  auto file = core::read_named_file(path, keep, ec);
  if (!file) {
    if (ec == core::not_regular_file_error()) throw CommandError(core::named_read_error_text(path, ec));
    throw CommandError(fmt::format("读取文件失败 {}: {}", path, core::error_text(ec)));
  }
  const std::string_view checked =
      file->whole ? std::string_view(file->bytes) : std::string_view(file->bytes).substr(0, complete_prefix(file->bytes));
  if (!core::utf8_valid(checked)) {
    throw CommandError(fmt::format("读取文件失败 {}: {}", path, "stream did not contain valid UTF-8"));
  }
  return {std::move(file->bytes), file->size};
}

// Where a write through `path` lands: a symbolic link is followed to its target, so that the
// link stays a link.
fs::path write_target(fs::path p) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) throw std::system_error(ec);
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  throw std::system_error(ELOOP, std::generic_category());
}

void replace_file(const fs::path& path, std::string_view content) {
  const fs::path target = write_target(path);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A device or a pipe is written to, not replaced.
    int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category());
    try {
      core::write_all(fd, content);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    return;
  }
  // A temporary file beside it, then a rename: a crash never leaves a half-written file.
  core::atomic_write(target, content, 0666);
}

std::string entry_line(int dir_fd, const char* name) {
  const std::string shown = core::utf8_lossy(name);
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fmt::format("[FILE] {} (0 bytes)", shown);
  if (S_ISDIR(st.st_mode)) return fmt::format("[DIR]  {}/", shown);
  return fmt::format("[FILE] {} ({} bytes)", shown, static_cast<uint64_t>(st.st_size));
}

}  // namespace

json read_file(const Args& args) {
  const std::string& path = args.text("path");
  audit_log("READ", path);
  ReadOutcome r = read_text_head(path, kReadReplyLimit + 4);
  if (r.total <= kReadReplyLimit) return std::move(r.head);
  std::string text(core::utf8_cut(r.head, kReadReplyLimit));
  text += fmt::format("...\n(文件内容已截断，共 {} 字节)", r.total);
  return text;
}

json write_file(const Args& args) {
  const std::string& path = args.text("path");
  const std::string& content = args.text("content");
  audit_log("WRITE", fmt::format("{} ({} bytes)", path, content.size()));
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw CommandError("创建目录失败: " + core::error_text(ec));
  }
  try {
    replace_file(path, content);
  } catch (const std::system_error& e) {
    throw CommandError(fmt::format("写入文件失败 {}: {}", path, core::error_text(e.code())));
  }
  return fmt::format("已写入 {} ({} 字节)", path, content.size());
}

json list_dir(const Args& args) {
  const std::string& path = args.text("path");
  DIR* dir = ::opendir(path.c_str());
  if (!dir) throw CommandError(fmt::format("读取目录失败 {}: {}", path, errno_text(errno)));
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> guard(dir);
  const int dir_fd = ::dirfd(dir);
  std::vector<std::string> lines;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) throw CommandError(errno_text(errno));
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    lines.push_back(entry_line(dir_fd, entry->d_name));
    if (lines.size() == kListLimit) {
      lines.emplace_back("...(已截断)");
      break;
    }
  }
  // Byte order of whole lines: the marker first, directories before files.
  std::stable_sort(lines.begin(), lines.end());
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace commands::assistant
