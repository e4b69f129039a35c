// A temporary OpenClaw directory (~/.openclaw of a temporary home) and calls through the
// dispatcher, for the tests of the configuration store, its commands and the backups.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_file.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/file_checks.hpp"
#include "tests/unit/support/panel_env.hpp"

namespace config_testing {

namespace fs = std::filesystem;

using testing_support::mode_of;
using testing_support::slurp;

// Names in `dir` that start with `prefix`, sorted.
inline std::vector<std::string> names_starting(const fs::path& dir, std::string_view prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class OpenclawDirTest : public testing_support::CommandTest<ordered_json> {
 protected:
  void SetUp() override { fs::create_directories(dir_); }

  // Writes a file below the OpenClaw directory.
  fs::path put(const fs::path& rel, std::string_view bytes) {
    return env_.home.write(fs::path(".openclaw") / rel, bytes);
  }

  testing_support::PanelEnv env_;
  fs::path dir_ = env_.dot_openclaw();
  fs::path config_ = dir_ / "openclaw.json";
  fs::path bak_ = dir_ / "openclaw.json.bak";
};

}  // namespace config_testing
