// The state letter of a process as /proc/<pid>/stat gives it ('R', 'S', 'Z', ...), or nothing
// once the process is gone. A process can end between opening the file and reading it; that
// reads as gone, never as an error.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <system_error>

#include "core/fs.hpp"

namespace testing_support {

inline std::optional<char> proc_state(pid_t pid) {
  std::error_code ec;
  const auto stat = core::read_file("/proc/" + std::to_string(pid) + "/stat", ec);
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
  return (*stat)[close + 2];
}

// Gone, or only a zombie waiting for a parent to collect it.
inline bool proc_gone_or_zombie(pid_t pid) {
  const auto st = proc_state(pid);
  return !st || *st == 'Z';
}

}  // namespace testing_support
