// A machine for the skill commands: a temporary home with its OpenClaw directory (SearchEnv), no
// proxy variables, and a `nodePath` folder first on the enhanced search path that holds whatever
// programs a test links into it (the package-tool stand-ins, an `openclaw`).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/panel/panel.hpp"
#include "commands/skills/skills.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/local_http.hpp"
#include "tests/unit/support/search_env.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace skills_testing {

namespace fs = std::filesystem;

inline const fs::path kInstallers = fs::path(TAVLIN_SOURCE_DIR) / "tests/fakes/skill-installers";

class SkillsEnv {
 public:
  SkillsEnv() {
    fs::create_directories(bin());
    settings(json::object());
  }
  ~SkillsEnv() {
    commands::skills::set_install_time_limit_for_tests(std::nullopt);
    commands::reset_enhanced_path_for_tests();
  }
  SkillsEnv(const SkillsEnv&) = delete;
  SkillsEnv& operator=(const SkillsEnv&) = delete;

  fs::path root() const { return env_.root().path(); }
  fs::path home() const { return env_.home(); }
  fs::path openclaw_dir() const { return home() / ".openclaw"; }
  fs::path custom_root() const { return openclaw_dir() / "skills"; }
  fs::path claude_root() const { return home() / ".claude" / "skills"; }
  fs::path bin() const { return root() / "bin"; }
  fs::path log() const { return root() / "installs.jsonl"; }

  // Replaces the panel settings (the `nodePath` folder is always set) and composes the search
  // path again.
  void settings(json value) const {
    if (!value.contains("nodePath")) value["nodePath"] = bin().string();
    env_.write_settings(value.dump());
    commands::refresh_enhanced_path();
  }
  void write_config(const json& config) const { write(openclaw_dir() / "openclaw.json", config.dump()); }

  fs::path write(const fs::path& path, std::string_view data) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    return path;
  }
  // A skill directory with a SKILL.md holding `manifest` (none when empty).
  fs::path skill(const fs::path& root, const std::string& name, std::string_view manifest = "---\ndescription: d\n---\n") const {
    fs::create_directories(root / name);
    if (!manifest.empty()) write(root / name / "SKILL.md", manifest);
    return root / name;
  }
  // Puts the package-tool stand-ins on the search path.
  void link_installers() const {
    for (const char* name : {"brew", "npm", "go", "uv"}) fs::create_symlink(kInstallers / name, bin() / name);
  }
  // The calls the stand-ins logged, in order.
  std::vector<json> installs() const {
    std::vector<json> out;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

 private:
  testing_support::SearchEnv env_;
  testing_support::ProxyEnvGuard no_proxy_;
  testing_support::SavedEnv saved_{"FAKE_INSTALLER_LOG",   "FAKE_INSTALLER_STDOUT", "FAKE_INSTALLER_STDERR",
                                   "FAKE_INSTALLER_SLEEP", "FAKE_INSTALLER_SIGNAL", "FAKE_INSTALLER_EXIT"};
  struct Vars {
    explicit Vars(const SkillsEnv& e) {
      for (const char* name : {"FAKE_INSTALLER_STDOUT", "FAKE_INSTALLER_STDERR", "FAKE_INSTALLER_SLEEP",
                               "FAKE_INSTALLER_SIGNAL", "FAKE_INSTALLER_EXIT"}) {
        ::unsetenv(name);
      }
      ::setenv("FAKE_INSTALLER_LOG", e.log().c_str(), 1);
    }
  } vars_{*this};
};

// Whether the machine itself has an `openclaw` where the panel's search path would look.
inline bool system_openclaw_present() {
  for (const char* dir : {"/usr/local/bin", "/opt/homebrew/bin", "/usr/bin", "/bin"}) {
    std::error_code ec;
    if (fs::exists(fs::path(dir) / "openclaw", ec)) return true;
  }
  return false;
}

}  // namespace skills_testing
