// A machine for the knowledge-base commands: the agent machine (temporary home, OpenClaw directory
// in it, fake `openclaw` on the enhanced search path, TMPDIR of its own), and the panel's own PATH
// replaced by a folder that holds only the converter stand-ins a test asks for, so the machine's
// real pdftotext and pandoc are never found by accident. The stand-ins log each call.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "commands/knowledge/knowledge.hpp"
#include "tests/unit/agents/agent_env.hpp"
#include "tests/unit/support/file_checks.hpp"

namespace kb_testing {

namespace fs = std::filesystem;

inline const fs::path kFakeConverters = fs::path(TAVLIN_SOURCE_DIR) / "tests/fakes/converters";

class KbEnv : public agent_testing::AgentEnv {
 public:
  KbEnv() {
    ::setenv("FAKE_CONVERTER_LOG", conv_log().c_str(), 1);
    for (const char* name : kModes) ::unsetenv(name);
    converters({});
  }
  ~KbEnv() { commands::set_kb_converter_timeout(std::chrono::seconds(120)); }

  fs::path kb_root() const { return home() / ".openclaw" / "tavlin-zazezedez" / "knowledge"; }
  fs::path conv_bin() const { return root() / "conv-bin"; }
  fs::path conv_log() const { return root() / "converters.jsonl"; }

  // The panel's PATH becomes a folder with exactly these converter stand-ins.
  void converters(std::initializer_list<const char*> names) const {
    fs::remove_all(conv_bin());
    fs::create_directories(conv_bin());
    for (const char* name : names) fs::create_symlink(kFakeConverters / name, conv_bin() / name);
    ::setenv("PATH", conv_bin().c_str(), 1);
  }
  // The panel's PATH is the machine's own: the real converters where they are installed.
  void real_converters() const { ::setenv("PATH", "/usr/bin:/bin", 1); }

  // How one stand-in answers ("ok", "fail", "blank", "hang", "v99").
  void mode(const std::string& program, const std::string& how) const {
    std::string upper;
    for (char c : program) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ::setenv(("FAKE_" + upper + "_MODE").c_str(), how.c_str(), 1);
  }

  // The converter calls so far: {"prog", "argv"} each.
  std::vector<json> conv_calls() const {
    std::vector<json> out;
    std::ifstream in(conv_log());
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  std::vector<std::string> conv_programs() const {
    std::vector<std::string> out;
    for (const auto& c : conv_calls()) out.push_back(c["prog"]);
    return out;
  }
  // Waits (generously) until the converters were called `n` times: background extractions must
  // be over before the next test changes the PATH and the log under them.
  bool wait_for_calls(size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (conv_calls().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Waits (generously: the machine is shared) until `p` exists.
  static bool wait_for(const fs::path& p, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::error_code ec;
      if (fs::exists(p, ec)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  static constexpr const char* kModes[] = {"FAKE_PDFTOTEXT_MODE", "FAKE_PANDOC_MODE", "FAKE_SSCONVERT_MODE",
                                           "FAKE_LIBREOFFICE_MODE"};
  testing_support::SavedEnv saved_{"FAKE_CONVERTER_LOG", "FAKE_PDFTOTEXT_MODE", "FAKE_PANDOC_MODE",
                                   "FAKE_SSCONVERT_MODE", "FAKE_LIBREOFFICE_MODE"};
};

}  // namespace kb_testing
