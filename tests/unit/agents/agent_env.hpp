// A machine for the agent commands: a temporary home with its OpenClaw directory (SearchEnv), the
// fixed system places under a temporary TAVLIN_SYSROOT, TMPDIR a folder of its own, no proxy
// variables, and the fake `openclaw` in a folder that the `nodePath` setting puts first on the
// enhanced search path. The fake logs every call to calls.jsonl and takes canned answers from a
// scenario folder.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/local_http.hpp"
#include "tests/unit/support/search_env.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace agent_testing {

namespace fs = std::filesystem;

inline const fs::path kFakeOpenclaw = fs::path(TAVLIN_SOURCE_DIR) / "tests/fakes/openclaw";

class AgentEnv {
 public:
  AgentEnv() {
    for (const auto& dir : {bin(), scenario(), tmp()}) fs::create_directories(dir);
    fs::create_symlink(kFakeOpenclaw, bin() / "openclaw");
    settings(json{{"nodePath", bin().string()}});
  }
  ~AgentEnv() { commands::reset_enhanced_path_for_tests(); }
  AgentEnv(const AgentEnv&) = delete;
  AgentEnv& operator=(const AgentEnv&) = delete;

  fs::path root() const { return env_.root().path(); }
  fs::path home() const { return env_.home(); }
  fs::path openclaw_dir() const { return home() / ".openclaw"; }
  fs::path config() const { return openclaw_dir() / "openclaw.json"; }
  fs::path bin() const { return root() / "bin"; }
  fs::path scenario() const { return root() / "scenario"; }
  fs::path tmp() const { return root() / "tmp"; }
  fs::path log() const { return root() / "calls.jsonl"; }

  // Replaces the panel settings and composes the search path again.
  void settings(const json& value) const {
    env_.write_settings(value.dump());
    commands::refresh_enhanced_path();
  }
  // Writes a file (parents made).
  fs::path write(const fs::path& path, std::string_view data) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    return path;
  }
  // A canned answer of the fake for the arguments joined with "_".
  void answer(const std::string& key, std::string_view out, std::string_view err = "", int code = 0) const {
    write(scenario() / (key + ".out"), out);
    write(scenario() / (key + ".err"), err);
    write(scenario() / (key + ".code"), std::to_string(code));
  }
  // The argument vectors of the fake's calls so far, in order.
  std::vector<json> argvs() const {
    std::vector<json> out;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line)["argv"]);
    return out;
  }

 private:
  testing_support::SearchEnv env_;
  testing_support::ProxyEnvGuard no_proxy_;
  testing_support::SavedEnv saved_{"TAVLIN_SYSROOT",         "TMPDIR",
                                   "FAKE_OPENCLAW_SCENARIO", "FAKE_OPENCLAW_LOG",
                                   "FAKE_OPENCLAW_LOG_ENV",  "FAKE_OPENCLAW_VERSION"};
  // Set once the folders above exist (members are made in order).
  struct Vars {
    explicit Vars(const AgentEnv& e) {
      ::setenv("TAVLIN_SYSROOT", (e.root() / "sysroot").c_str(), 1);
      ::setenv("TMPDIR", e.tmp().c_str(), 1);
      ::setenv("FAKE_OPENCLAW_SCENARIO", e.scenario().c_str(), 1);
      ::setenv("FAKE_OPENCLAW_LOG", e.log().c_str(), 1);
      for (const char* name : {"FAKE_OPENCLAW_LOG_ENV", "FAKE_OPENCLAW_VERSION"}) ::unsetenv(name);
    }
  } vars_{*this};
};

// Whether the machine itself has an `openclaw` where the panel's search path would find it.
inline bool system_openclaw_present() {
  for (const char* dir : {"/usr/bin", "/bin"}) {
    std::error_code ec;
    if (fs::exists(fs::path(dir) / "openclaw", ec)) return true;
  }
  return false;
}

// A zip archive as Python's zipfile reads it: {"mode": file mode, "entries": [{"name", "method",
// "date", "unixMode", "isDir", "text"}]} (text: the bytes decoded as UTF-8), or {"error": ...}.
inline json read_zip(const fs::path& archive) {
  core::ProcessRequest proc;
  proc.program = "python3";
  proc.args = {"-c", R"PY(
import json, os, stat, sys, zipfile
path = sys.argv[1]
try:
    z = zipfile.ZipFile(path)
    bad = z.testzip()
    entries = [{"name": i.filename, "method": i.compress_type, "date": list(i.date_time),
                "unixMode": i.external_attr >> 16, "isDir": i.is_dir(),
                "text": z.read(i).decode("utf-8", "replace")} for i in z.infolist()]
    print(json.dumps({"mode": stat.S_IMODE(os.stat(path).st_mode), "bad": bad, "entries": entries}))
except Exception as e:
    print(json.dumps({"error": str(e)}))
)PY",
               archive.string()};
  proc.timeout = std::chrono::seconds(30);
  auto r = core::run_process(proc);
  EXPECT_TRUE(r.success()) << r.err;
  return json::parse(r.out);
}

}  // namespace agent_testing
