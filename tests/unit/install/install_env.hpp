// A machine for the OpenClaw installation tests: a temporary home (with its OpenClaw directory) as
// SearchEnv makes it, the fixed system places (/usr/local/bin, /opt/homebrew/bin, /opt/openclaw)
// under a temporary TAVLIN_SYSROOT, no proxy variables, and a scenario directory for the fake
// `openclaw` (tests/fakes/openclaw), which a test copies or links wherever it wants a program.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "commands/gateway/guardian.hpp"
#include "commands/install/discovery.hpp"
#include "commands/install/upgrade.hpp"
#include "commands/panel/addresses.hpp"
#include "commands/panel/panel.hpp"
#include "platform/service_platform.hpp"
#include "tests/unit/support/local_http.hpp"
#include "tests/unit/support/search_env.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace install_testing {

namespace fs = std::filesystem;

inline const fs::path kFakes = fs::path(TAVLIN_SOURCE_DIR) / "tests/fakes";
inline const fs::path kFakeOpenclaw = kFakes / "openclaw";

class InstallEnv {
 public:
  InstallEnv() {
    fs::create_directories(scenario());
    ::setenv("TAVLIN_SYSROOT", sysroot().c_str(), 1);
    ::setenv("FAKE_OPENCLAW_SCENARIO", scenario().c_str(), 1);
    ::unsetenv("FAKE_OPENCLAW_VERSION");
    ::unsetenv("FAKE_OPENCLAW_LOG");
    commands::reset_enhanced_path_for_tests();
  }
  ~InstallEnv() {
    commands::set_discovery_timeouts_for_tests(commands::kDiscoveryTimeout);
    saved_.restore();
    commands::reset_enhanced_path_for_tests();
  }
  InstallEnv(const InstallEnv&) = delete;
  InstallEnv& operator=(const InstallEnv&) = delete;

  fs::path home() const { return search_.home(); }
  fs::path openclaw_dir() const { return home() / ".openclaw"; }
  fs::path sysroot() const { return search_.root().path() / "sys"; }
  // A fixed system place such as "/opt/homebrew/bin", below the temporary system root.
  fs::path sys(std::string_view absolute) const { return sysroot() / fs::path(absolute).relative_path(); }
  fs::path scenario() const { return search_.root().path() / "scenario"; }
  // A folder on the enhanced search path that is neither a standalone folder nor a global link
  // folder (its programs classify as "unknown").
  fs::path user_bin() const { return home() / ".npm-global/bin"; }

  // Writes a file (parents created).
  fs::path write(const fs::path& path, std::string_view data) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
    return path;
  }
  fs::path package_json(const fs::path& dir, std::string_view version) const {
    return write(dir / "package.json", "{\"name\": \"x\", \"version\": \"" + std::string(version) + "\"}");
  }
  // A copy of the fake `openclaw` at `path`.
  fs::path fake_program(const fs::path& path) const {
    fs::create_directories(path.parent_path());
    fs::copy_file(kFakeOpenclaw, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms(0755));
    return path;
  }
  fs::path link(const fs::path& link, const fs::path& target) const {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    return link;
  }
  // A canned answer of the fake `openclaw` for the arguments joined with "_" (e.g. "status_--json").
  void answer(const std::string& key, std::string_view out, int code = 0) const {
    write(scenario() / (key + ".out"), out);
    write(scenario() / (key + ".code"), std::to_string(code));
  }
  // A shell script run by the fake for that key instead.
  void answer_script(const std::string& key, std::string_view script) const { write(scenario() / (key + ".sh"), script); }
  // The program's version as `openclaw --version` prints it (and `status --json` reports it).
  void version(const std::string& text) const { ::setenv("FAKE_OPENCLAW_VERSION", text.c_str(), 1); }
  // The npm registry the panel uses (npm-registry.txt in the OpenClaw directory).
  void registry(const std::string& url) const { write(openclaw_dir() / "npm-registry.txt", url); }
  void settings(const json& value) const { search_.write_settings(value.dump()); }

 private:
  testing_support::SavedEnv saved_{"TAVLIN_SYSROOT", "FAKE_OPENCLAW_SCENARIO", "FAKE_OPENCLAW_VERSION",
                                    "FAKE_OPENCLAW_LOG"};
  testing_support::SearchEnv search_;
  testing_support::ProxyEnvGuard no_proxy_;
};

// The machine of the npm install and uninstall jobs: the fake npm, launchctl and systemctl in
// `bin`, first on a search path that otherwise holds only /usr/bin and /bin, npm's global prefix at
// `prefix`, npm's and launchctl's calls logged to `logs`/npm.calls and `logs`/launchctl.calls, and
// every other knob of those fakes unset. The guardian's own loop is held, so that only the job
// changes its state. The caller keeps the variables in a SavedEnv and ends with
// `reset_install_job_state()` once they are restored.
inline void use_fake_npm_machine(const fs::path& bin, const fs::path& prefix, const fs::path& logs) {
  commands::hold_guardian_loop_for_tests(true);
  commands::reset_guardian_state_for_tests();
  fs::create_directories(bin);
  for (const char* tool : {"npm", "launchctl", "systemctl"}) fs::create_symlink(kFakes / tool, bin / tool);
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("NPM_CONFIG_PREFIX", prefix.c_str(), 1);
  ::setenv("FAKE_NPM_LOG", (logs / "npm.calls").c_str(), 1);
  ::setenv("FAKE_LAUNCHCTL_LOG", (logs / "launchctl.calls").c_str(), 1);
  for (const char* name : {"FAKE_NPM_SCENARIO", "FAKE_NPM_STDERR_LINES", "FAKE_NPM_STDOUT_LINES", "FAKE_NPM_SLEEP",
                           "FAKE_NPM_FAIL", "FAKE_NPM_FAIL_HOW", "FAKE_NPM_STDIN_LOG", "FAKE_LAUNCHCTL_SCENARIO"}) {
    ::unsetenv(name);
  }
}

// Puts back what the install jobs' tests change in the program besides the environment.
inline void reset_install_job_state() {
  commands::set_npm_time_limit_for_tests(commands::kNpmTimeLimit);
  commands::reload_outside_addresses_for_tests();
  commands::reset_enhanced_path_for_tests();
  platform::set_service_platform_for_tests(nullptr);
  commands::reset_guardian_state_for_tests();
  commands::hold_guardian_loop_for_tests(false);
}

// A loopback port that nothing listens on.
inline int closed_port() {
  testing_support::LocalServer s;
  s.start();
  int port = s.port();
  s.stop();
  return port;
}

}  // namespace install_testing
