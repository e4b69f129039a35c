/*
 * Streams an archive into a uniquely named file beside the target and moves it there at the end.
 * The constructor opens the file and sets the writer on its descriptor, callers add entries
 * through zip(), and commit() finishes, closes and renames in that order. Call commit() once,
 * after the last entry, because it destroys the writer that zip() refers to.
 */
#include "commands/memory/zip_out.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace {

[[noreturn]] void fail(const char* prefix, const std::string& cause) {
  throw dispatch::CommandError(std::string(prefix) + cause);
}

std::string errno_text(int code) { return core::error_text(std::error_code(code, std::generic_category())); }

}  // namespace

PendingZip::PendingZip(std::filesystem::path target) : target_(std::move(target)) {
  path_ = target_.string() + ".XXXXXX";
  fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int err = errno;
    path_.clear();
    fail("创建 zip 失败: ", errno_text(err));
  }
  try {
    zip_.emplace(fd_);
  } catch (const core::ZipError& e) {
    fail("创建 zip 失败: ", e.what());
  }
}

PendingZip::~PendingZip() {
  zip_.reset();
  if (fd_ >= 0) ::close(fd_);
  if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
}

std::string PendingZip::commit() {
  try {
    zip_->finish();
  } catch (const core::ZipError& e) {
    fail("完成 zip 失败: ", e.what());
  }
  zip_.reset();
  const int closed = ::close(fd_);
  const int close_errno = errno;
  // Cleared even when close failed, so the destructor does not close the same number again.
  fd_ = -1;
  if (closed != 0) fail("完成 zip 失败: ", errno_text(close_errno));
  if (::rename(path_.c_str(), target_.c_str()) != 0) fail("完成 zip 失败: ", errno_text(errno));
  kept_ = true;
  return core::utf8_lossy(target_.native());
}

}  // namespace commands
