#include "core/fs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/utf8.hpp"

namespace core {
namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

namespace {
[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

void write_all(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("write");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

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
  std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw_errno("create temporary file");
  try {
    // mkostemp creates 0600; widen only to what the file is meant to have.
    mode_t apply = mode;
    if (!keep_mode) {
      mode_t mask = ::umask(0);
      ::umask(mask);
      apply = mode & ~mask;
    }
    if (::fchmod(fd, apply) != 0) throw_errno("chmod");
    write_all(fd, data);
    if (::fsync(fd) != 0) throw_errno("fsync");
    if (::close(fd) != 0) {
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
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::optional<std::string> read_file(const fs::path& path, std::error_code& ec) {
  ec.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ec = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = std::error_code(errno, std::generic_category());
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_utf8_file(const fs::path& path, std::string& error) {
  std::error_code ec;
  auto bytes = read_file(path, ec);
  if (!bytes) {
    error = error_text(ec);
    return std::nullopt;
  }
  if (!utf8_valid(*bytes)) {
    error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return bytes;
}

std::string error_text(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

}  // namespace core
