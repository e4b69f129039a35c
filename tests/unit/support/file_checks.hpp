// What a test checks of a file it had written: its bytes and its permission bits.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/fs.hpp"

namespace testing_support {

// The whole file, or "<unreadable>" when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::error_code ec;
  return core::read_file(p, ec).value_or("<unreadable>");
}

// The permission bits (with set-id and sticky bits) of `p`, links followed.
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace testing_support
