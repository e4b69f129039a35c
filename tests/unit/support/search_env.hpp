// A panel environment for the search-path tests: a temporary HOME with the OpenClaw directory in
// it, a PATH of one empty directory and /usr/bin:/bin, none of the variables that steer the search path, fresh
// directory caches and no cached search path. Everything is put back afterwards.
#pragma once
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/panel/panel.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace testing_support {

class SearchEnv {
 public:
  SearchEnv() {
    std::filesystem::create_directories(home() / ".openclaw");
    std::filesystem::create_directories(root_.path() / "parent-bin");
    set("HOME", home().string());
    set("OPENCLAW_DIR", (home() / ".openclaw").string());
    set("PATH", parent_path());
    for (const char* name : {"CLAWDBOT_DIR", "MOLTBOT_DIR", "NPM_CONFIG_PREFIX", "FNM_DIR"}) unset(name);
    commands::reset_dir_caches_for_tests();
    commands::reset_enhanced_path_for_tests();
  }
  ~SearchEnv() {
    saved_.restore();
    // Nothing may compose the search path now: that would read the real home's settings.
    commands::reset_dir_caches_for_tests();
    commands::reset_enhanced_path_for_tests();
  }
  SearchEnv(const SearchEnv&) = delete;
  SearchEnv& operator=(const SearchEnv&) = delete;

  // Only variables this class saved may be changed through it.
  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  void unset(const char* name) { ::unsetenv(name); }

  std::filesystem::path home() const { return root_.path() / "home"; }
  // The PATH the test process runs with: one empty directory of its own, then the system's.
  std::string parent_path() const { return (root_.path() / "parent-bin").string() + ":/usr/bin:/bin"; }
  const TempDir& root() const { return root_; }

  // Replaces the panel settings file with exactly these bytes.
  void write_settings(const std::string& text) const {
    auto path = commands::panel_config_path();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

 private:
  TempDir root_;
  SavedEnv saved_{"HOME", "OPENCLAW_DIR", "CLAWDBOT_DIR", "MOLTBOT_DIR", "PATH", "NPM_CONFIG_PREFIX", "FNM_DIR"};
};

}  // namespace testing_support
