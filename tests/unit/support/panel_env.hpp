// A panel environment for one test: HOME is a fresh temporary directory, none of the variables
// that choose the OpenClaw directory is set, and the directory caches start empty. Everything is
// put back afterwards. Also a capture of standard error for checking warnings.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace testing_support {

class PanelEnv {
 public:
  PanelEnv() {
    ::setenv("HOME", home.path().c_str(), 1);
    for (const char* name : {"OPENCLAW_DIR", "CLAWDBOT_DIR", "MOLTBOT_DIR"}) ::unsetenv(name);
    commands::reset_dir_caches_for_tests();
  }
  ~PanelEnv() {
    saved_.restore();
    commands::reset_dir_caches_for_tests();
  }
  PanelEnv(const PanelEnv&) = delete;
  PanelEnv& operator=(const PanelEnv&) = delete;

  // ~/.openclaw of the temporary home: the environment-only OpenClaw directory.
  std::filesystem::path dot_openclaw() const { return home.path() / ".openclaw"; }

  TempDir home;

 private:
  SavedEnv saved_{"HOME", "OPENCLAW_DIR", "CLAWDBOT_DIR", "MOLTBOT_DIR"};
};

// Sends standard error to a temporary file for one scope; text() is what was written so far.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const {
    std::fflush(stderr);
    std::error_code ec;
    return core::read_file(file_, ec).value_or("");
  }

 private:
  TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "stderr.txt";
  int saved_ = -1;
};

}  // namespace testing_support
