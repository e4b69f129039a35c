// File-system helpers shared by every module.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace core {

// The user's home directory: $HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_dir();

// Replaces `path` with `data` so that readers only ever see the old or the new whole file:
// a temporary file in the same directory, fsync, rename, then fsync of the directory.
// An existing file keeps its permission bits; a new one gets `new_mode` (0644 when not given,
// before the process's file-creation mask). Throws std::system_error.
void atomic_write(const std::filesystem::path& path, std::string_view data,
                  std::optional<mode_t> new_mode = std::nullopt);

// Writes all of `data` to `fd`, retrying short and interrupted writes. Throws std::system_error.
void write_all(int fd, std::string_view data);

// Reads a whole regular file through read_named_file, up to limits::kNamedFileBytes (EFBIG past
// it). On failure returns nothing and sets `ec`.
std::optional<std::string> read_file(const std::filesystem::path& path, std::error_code& ec);

// Reads a whole file that must be UTF-8 text, as read_file does. On failure returns nothing and
// sets `error`: named_read_error_text when it cannot be read, "stream did not contain valid UTF-8"
// when it is not text.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path, std::string& error);

// A file a caller named, read by read_named_file: at most the limit's bytes of it, and its whole
// size (from the file system, or the bytes seen when that is larger).
struct NamedFile {
  std::string bytes;
  std::uint64_t size = 0;
  bool whole = true;  // false when the file holds more than was read
};

// Reads a file whose path a caller chose. It is opened without blocking, so a named pipe never
// stalls the open; a folder fails with EISDIR and anything else but a regular file (a device, a
// pipe, a socket) with not_regular_file_error(); reading stops after `limit` bytes. On failure returns
// nothing and sets `ec`.
std::optional<NamedFile> read_named_file(const std::filesystem::path& path, std::uint64_t limit,
                                         std::error_code& ec);

// The error read_named_file reports for anything but a regular file.
std::error_code not_regular_file_error();

// The text for a read_named_file failure: "不是普通文件: {path}" for what is not a regular file,
// "文件过大: {path}" for one past its limit (EFBIG), the system's text (as error_text) otherwise.
std::string named_read_error_text(const std::filesystem::path& path, const std::error_code& ec);

// A caller-named file that must be UTF-8 text and no longer than `limit` bytes, read whole with
// read_named_file. On failure returns nothing and sets `error`: "不是普通文件: {path}", "文件过大: {path}",
// the system's text, or "stream did not contain valid UTF-8".
std::optional<std::string> read_named_text(const std::filesystem::path& path, std::uint64_t limit,
                                           std::string& error);

// True for a regular file (after following links) that read_named_file would open.
bool is_readable_regular_file(const std::filesystem::path& path);

// The system's text for an error code, without the category prefix ("不是普通文件" for
// not_regular_file_error()).
std::string error_text(const std::error_code& ec);

}  // namespace core
