/*
 * Finds the home directory, replaces files in one step, and reads regular files up to a size
 * limit. All reading goes through read_named_file, which opens, checks and reads through one
 * descriptor; the wrappers around it turn a cut-off file into an error, and the text variants also
 * demand valid UTF-8. Read failures come back as an error code or message, while the writing
 * functions throw std::system_error. A private error category carries the one failure that has no
 * errno value, a path that is not a regular file.
 */
#include "core/fs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/limits.hpp"
#include "core/utf8.hpp"

namespace core {
namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  // An empty HOME counts as unset, and the user database is asked instead.
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

namespace {
// Has to follow the failed call directly, because later calls may overwrite errno.
[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

void write_all(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // write may accept only part of the data, so the loop advances by what was taken and retries
    // after a signal.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("write");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The data goes to a temporary file that is then renamed over the target, so a reader sees either
// the old content or the new, never a part. An existing regular file keeps its permissions;
// new_mode applies only when there is none.
void atomic_write(const fs::path& path, std::string_view data, std::optional<mode_t> new_mode) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  mode_t mode = new_mode.value_or(0644);
  bool keep_mode = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
    keep_mode = true;
  }
  // The temporary file sits in the target's own directory because rename cannot cross file
  // systems. mkostemp fills in the X characters in place, so tmpl afterwards holds the real name
  // for rename and unlink.
  std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw_errno("create temporary file");
  try {
    // mkostemp creates 0600; widen only to what the file is meant to have.
    mode_t apply = mode;
    if (!keep_mode) {
      mode_t mask = ::umask(0);
      ::umask(mask);
      // fchmod ignores the umask, so it is applied by hand for a new file: 0644 under umask 077
      // becomes 0600.
      apply = mode & ~mask;
    }
    if (::fchmod(fd, apply) != 0) throw_errno("chmod");
    write_all(fd, data);
    // The content is flushed before the rename, so that after a crash the final name does not
    // point to data that was never stored.
    if (::fsync(fd) != 0) throw_errno("fsync");
    if (::close(fd) != 0) {
      // The descriptor must not be closed a second time by the handler below, even though close
      // reported an error.
      fd = -1;
      throw_errno("close");
    }
    fd = -1;
    if (::rename(tmpl.c_str(), path.c_str()) != 0) throw_errno("rename");
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    throw;
  }
  // Flushing the directory makes the rename itself durable. The new file is already in place, so a
  // failure here is ignored.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::optional<std::string> read_file(const fs::path& path, std::error_code& ec) {
  auto file = read_named_file(path, limits::kNamedFileBytes, ec);
  if (!file) return std::nullopt;
  // A file cut at the limit is refused as too large rather than returned in part.
  if (!file->whole) {
    ec = std::error_code(EFBIG, std::generic_category());
    return std::nullopt;
  }
  return std::move(file->bytes);
}

std::optional<std::string> read_utf8_file(const fs::path& path, std::string& error) {
  std::error_code ec;
  auto bytes = read_file(path, ec);
  if (!bytes) {
    error = named_read_error_text(path, ec);
    return std::nullopt;
  }
  if (!utf8_valid(*bytes)) {
    error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return bytes;
}

namespace {
class NotRegularCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "not-regular"; }
  std::string message(int) const override { return "不是普通文件"; }
};
const NotRegularCategory& not_regular_category() {
  // Error codes compare categories by address, so there must be exactly one instance. Having its
  // own category also keeps value 1 distinct from errno 1.
  static const NotRegularCategory category;
  return category;
}
}  // namespace

std::error_code not_regular_file_error() { return std::error_code(1, not_regular_category()); }

std::optional<NamedFile> read_named_file(const fs::path& path, std::uint64_t limit, std::error_code& ec) {
  ec.clear();
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The type is checked afterwards on the open
  // descriptor, so what was checked is what gets read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    ec = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  // The code is built before the call, so errno is captured before close can change it.
  auto fail = [&](std::error_code code) -> std::optional<NamedFile> {
    ::close(fd);
    ec = code;
    return std::nullopt;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::error_code(errno, std::generic_category()));
  if (S_ISDIR(st.st_mode)) return fail(std::error_code(EISDIR, std::generic_category()));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_file_error());
  NamedFile out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(out.size, limit)));
  char buf[65536];
  for (;;) {
    // One byte past the limit tells a file that ends exactly there from one that goes on.
    const std::uint64_t room = limit + 1 - out.bytes.size();
    // room is at least 1, so a result of 0 means end of file. With limit 4, a 5-byte file delivers
    // 5 bytes and is cut to 4; a 4-byte file delivers 4, then 0, and counts as whole.
    ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, room)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
    if (out.bytes.size() > limit) {
      out.bytes.resize(static_cast<std::size_t>(limit));
      out.whole = false;
      // The size from fstat can be too small, for instance when the file has grown since; at least
      // limit + 1 bytes are known to exist.
      out.size = std::max<std::uint64_t>(out.size, limit + 1);
      break;
    }
  }
  ::close(fd);
  // For a file read to its end, the count of bytes read replaces the size that fstat gave.
  if (out.whole) out.size = out.bytes.size();
  return out;
}

std::string named_read_error_text(const fs::path& path, const std::error_code& ec) {
  if (ec == not_regular_file_error()) return "不是普通文件: " + path.string();
  if (ec == std::error_code(EFBIG, std::generic_category())) return "文件过大: " + path.string();
  return error_text(ec);
}

std::optional<std::string> read_named_text(const fs::path& path, std::uint64_t limit, std::string& error) {
  std::error_code ec;
  auto file = read_named_file(path, limit, ec);
  if (!file) {
    error = named_read_error_text(path, ec);
    return std::nullopt;
  }
  if (!file->whole) {
    error = named_read_error_text(path, std::error_code(EFBIG, std::generic_category()));
    return std::nullopt;
  }
  if (!utf8_valid(file->bytes)) {
    error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return std::move(file->bytes);
}

// Follows symlinks and tests only the file type; read permission is not examined.
bool is_readable_regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string error_text(const std::error_code& ec) {
  // This category has no system error number, so the "(os error N)" suffix is left out.
  if (ec.category() == not_regular_category()) return ec.message();
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

}  // namespace core
