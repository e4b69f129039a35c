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

#include "commands/install/discovery.hpp"
#include "commands/mod.hpp"
#include "tests/unit/support/local_http.hpp"
#include "tests/unit/support/search_env.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace install_testing {

namespace fs = std::filesystem;

inline const fs::path kFakeOpenclaw = fs::path(TAVLIN_SOURCE_DIR) / "tests/fakes/openclaw";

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

// A loopback port that nothing listens on.
inline int closed_port() {
  testing_support::LocalServer s;
  s.start();
  int port = s.port();
  s.stop();
  return port;
}

}  // namespace install_testing
