// A machine for the Hermes tests: a temporary home with its OpenClaw folder and panel settings
// (SearchEnv), HERMES_HOME a folder of its own, no HERMES_MANAGED, no XDG_DATA_HOME, the fixed
// system places under a temporary TAVLIN_SYSROOT, and a folder `bin` for stand-in programs.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/hermes/runtime.hpp"
#include "tests/unit/support/search_env.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace hermes_testing {

namespace fs = std::filesystem;

// Ends every process working in `dir` or below: a stand-in gateway runs detached in its Hermes
// home and outlives a test that did not stop it (one whose start gave up before it listened).
inline void kill_processes_under(const fs::path& dir) {
  std::error_code ec;
  const std::string prefix = fs::weakly_canonical(dir, ec).string() + "/";
  if (ec) return;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    std::error_code link_ec;
    const std::string cwd = fs::read_symlink(it->path() / "cwd", link_ec).string() + "/";
    if (!link_ec && cwd.rfind(prefix, 0) == 0) ::kill(pid, SIGKILL);
  }
}

inline const fs::path kFakes = fs::path(TAVLIN_SOURCE_DIR) / "tests/fakes";

class HermesEnv {
 public:
  HermesEnv() {
    for (const auto& dir : {hermes_home(), bin(), sysroot()}) fs::create_directories(dir);
    ::setenv("HERMES_HOME", hermes_home().c_str(), 1);
    ::setenv("TAVLIN_SYSROOT", sysroot().c_str(), 1);
    for (const char* name : {"HERMES_MANAGED", "XDG_DATA_HOME", "FAKE_HERMES_SCENARIO", "FAKE_HERMES_LOG",
                             "FAKE_HERMES_LOG_ENV", "FAKE_HERMES_VERSION", "API_SERVER_KEY"}) {
      ::unsetenv(name);
    }
  }
  ~HermesEnv() {
    hermes::set_probe_timeout_for_tests(std::nullopt);
    kill_processes_under(root());
  }
  HermesEnv(const HermesEnv&) = delete;
  HermesEnv& operator=(const HermesEnv&) = delete;

  fs::path root() const { return env_.root().path(); }
  fs::path home() const { return env_.home(); }
  fs::path hermes_home() const { return root() / "hermes-home"; }
  fs::path bin() const { return root() / "bin"; }
  fs::path sysroot() const { return root() / "sys"; }
  testing_support::SearchEnv& search() { return env_; }

  // Writes a file (parents made) with the given mode.
  fs::path write(const fs::path& path, std::string_view data, mode_t mode = 0644) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    ::chmod(path.c_str(), mode);
    return path;
  }
  // A shell script `name` in bin().
  fs::path program(const std::string& name, const std::string& body) const {
    return write(bin() / name, "#!/bin/sh\n" + body + "\n", 0755);
  }
  // Links a fake of tests/fakes into bin().
  void link_fake(const std::string& name) const { fs::create_symlink(kFakes / name, bin() / name); }

 private:
  testing_support::SearchEnv env_;
  testing_support::SavedEnv saved_{"HERMES_HOME",  "HERMES_MANAGED",        "XDG_DATA_HOME",
                                   "TAVLIN_SYSROOT", "FAKE_HERMES_SCENARIO", "FAKE_HERMES_LOG",
                                   "FAKE_HERMES_LOG_ENV", "FAKE_HERMES_VERSION", "API_SERVER_KEY"};
};

}  // namespace hermes_testing
