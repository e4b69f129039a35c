// File-system helpers shared by every module.
#pragma once
#include <sys/types.h>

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

// Reads a whole file. On failure returns nothing and sets `ec`.
std::optional<std::string> read_file(const std::filesystem::path& path, std::error_code& ec);

// Reads a whole file that must be UTF-8 text. On failure returns nothing and sets `error`: the
// system's text when it cannot be read, "stream did not contain valid UTF-8" when it is not text.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path, std::string& error);

// The system's text for an error code, without the category prefix.
std::string error_text(const std::error_code& ec);

}  // namespace core
