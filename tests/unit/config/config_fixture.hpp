// A temporary OpenClaw directory (~/.openclaw of a temporary home) and calls through the
// dispatcher, for the tests of the configuration store, its commands and the backups.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/mod.hpp"
#include "core/fs.hpp"
#include "core/json_file.hpp"
#include "dispatch/dispatcher.hpp"
#include "tests/unit/support/panel_env.hpp"

namespace config_testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::error_code ec;
  return core::read_file(p, ec).value_or("<unreadable>");
}

inline mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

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

class OpenclawDirTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commands::register_all_commands(); }
  void SetUp() override { fs::create_directories(dir_); }

  dispatch::Reply call(std::string_view name, json args = json::object()) {
    std::optional<dispatch::Reply> got;
    EXPECT_TRUE(dispatch::dispatch(name, dispatch::Payload{false, std::move(args)},
                                   [&](dispatch::Reply r) { got = std::move(r); }));
    EXPECT_TRUE(got.has_value()) << name;
    return got.value_or(dispatch::Reply{});
  }
  ordered_json ok(std::string_view name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
  std::string error(std::string_view name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " succeeded with " << r.value.dump();
    return r.error;
  }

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
