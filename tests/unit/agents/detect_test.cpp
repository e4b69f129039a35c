// Detection of the coding-agent programs through the dispatcher: twelve fake programs, one per
// known record, each behaving in one of the ways that matter (version on standard error only, a
// blank first line, an overlong line, sleeping, not executable, exit status 1, ...), on a search
// path that holds nothing else.
#include "commands/agents/detect.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/unit/agents/agent_env.hpp"
#include "tests/unit/support/file_checks.hpp"
#include "tests/unit/support/proc_state.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent_testing::AgentEnv;
using testing_support::slurp;

const std::vector<std::string> kIds = {"claude",   "codex", "iflow",    "gemini", "qwen",  "goose",
                                       "openclaw", "kimi",  "opencode", "droid",  "qoder", "codebuddy"};
const std::vector<std::string> kOrder = {"claude", "codex", "gemini",   "qwen",  "goose", "openclaw",
                                         "iflow",  "kimi",  "opencode", "droid", "qoder", "codebuddy"};

// Whether `pid` still runs: neither gone nor a zombie (a killed grandchild is reaped by whoever
// adopts it, which in a container may be nobody).
bool running(pid_t pid) {
  return ::kill(pid, 0) == 0 && !testing_support::proc_gone_or_zombie(pid);
}

class AgentDetect : public testing_support::CommandTest<json> {
 protected:
  AgentDetect() {
    // Only the test's folders on the search path: the panel's own PATH holds one empty folder
    // (SearchEnv puts the real PATH back).
    fs::remove(env_.bin() / "openclaw");
    ::setenv("PATH", (env_.root() / "empty-bin").c_str(), 1);
    fs::create_directories(env_.root() / "empty-bin");
    env_.settings(json{{"nodePath", env_.bin().string()}});
  }

  fs::path program(const fs::path& dir, const std::string& name, const std::string& body, unsigned mode = 0755) {
    const fs::path p = env_.write(dir / name, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms(mode));
    return p;
  }
  json row(const json& rows, const std::string& id) {
    for (const auto& r : rows) {
      if (r["id"] == id) return r;
    }
    ADD_FAILURE() << "no row " << id;
    return {};
  }

  AgentEnv env_;
};

TEST_F(AgentDetect, NothingInstalled) {
  auto r = call_async("detect_agents");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value.size(), 12u);
  for (size_t i = 0; i < kOrder.size(); ++i) {
    const auto& row = r.value[i];
    std::vector<std::string> keys;
    for (const auto& [k, v] : row.items()) keys.push_back(k);
    EXPECT_EQ(keys, std::vector<std::string>({"id", "label", "description", "homepage", "installUrl", "installed",
                                              "version", "path", "binary"}));
    EXPECT_EQ(row["id"], kOrder[i]);
    EXPECT_EQ(row["installed"], false);
    EXPECT_EQ(row["version"], nullptr);
    EXPECT_EQ(row["path"], nullptr);
    EXPECT_EQ(row["binary"], kOrder[i]);
    EXPECT_THAT(std::string(row["homepage"]), testing::StartsWith("https://"));
    EXPECT_THAT(std::string(row["installUrl"]), testing::StartsWith("https://"));
  }
  EXPECT_EQ(r.value[0]["label"], "Claude Code");
  EXPECT_EQ(r.value[5]["description"], "OpenClaw 多 Agent 编排引擎(Tavlin 内置)");
}

TEST_F(AgentDetect, TwelveProgramsProbedAtOnce) {
  const fs::path bin = env_.bin(), second = env_.root() / "second", third = env_.root() / "third";
  const fs::path pids = env_.root() / "pids";
  std::string overlong;
  for (int i = 0; i < 200; ++i) overlong += "版";
  std::string cut;
  for (int i = 0; i < 128; ++i) cut += "版";

  program(bin, "claude", "echo '  claude 1.2.3  '\necho second line\n");
  program(bin, "codex", "printf '  \\n\\t\\n'\necho 'codex-cli 0.9' >&2\n");
  program(bin, "gemini", "printf '\\n0.5.0\\n'\n");
  program(bin, "qwen", "printf '%s\\n' '" + overlong + "'\n");
  program(bin, "goose",
          "echo $$ >>'" + pids.string() + "'\n/bin/sleep 10 &\necho $! >>'" + pids.string() + "'\nwait\necho late\n");
  program(bin, "openclaw", "echo 2026.4.12\n", 0644);
  program(bin, "iflow", "echo 'iflow 2.0'\nexit 1\n");
  program(bin, "kimi", "printf 'kimi 1.0\\r\\nnext\\r\\n'\n");
  program(bin, "opencode", "exit 0\n");
  // The panel's proxy is not passed on; the search path is.
  program(bin, "codebuddy",
          "echo \"cb ${HTTPS_PROXY:-none} ${http_proxy:-none}\"\nprintf '%s' \"$PATH\" >'" +
              (env_.root() / "cb.path").string() + "'\n");
  // droid: the same folder listed twice, and a later one; qoder: a folder of that name comes first.
  program(second, "droid", "echo droid-second\n");
  program(third, "droid", "echo droid-third\n");
  fs::create_directories(bin / "qoder");
  program(third, "qoder", "echo qoder-third\n");
  ::setenv("PATH", (second.string() + ": " + second.string() + ":/does/not/exist:" + third.string()).c_str(), 1);
  env_.settings(json{{"nodePath", bin.string()}, {"networkProxy", {{"url", "http://127.0.0.1:9"}}}});

  const auto started = std::chrono::steady_clock::now();
  auto r = call_async("detect_agents");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r.ok) << r.error;
  // The sleeper is cut off after its 3 s; the others ran meanwhile, not one after another.
  EXPECT_LT(took, 8s);

  const json rows = r.value;
  ASSERT_EQ(rows.size(), 12u);
  for (const auto& id : kIds) {
    EXPECT_EQ(row(rows, id)["installed"], true) << id;
    EXPECT_EQ(row(rows, id)["binary"], id) << id;
  }
  EXPECT_EQ(row(rows, "claude")["version"], "claude 1.2.3");
  EXPECT_EQ(row(rows, "codex")["version"], "codex-cli 0.9");
  EXPECT_EQ(row(rows, "gemini")["version"], nullptr);
  EXPECT_EQ(row(rows, "qwen")["version"], cut + "…");
  EXPECT_EQ(row(rows, "goose")["version"], nullptr);
  EXPECT_EQ(row(rows, "openclaw")["version"], nullptr);
  EXPECT_EQ(row(rows, "openclaw")["path"], (bin / "openclaw").string());
  EXPECT_EQ(row(rows, "iflow")["version"], "iflow 2.0");
  EXPECT_EQ(row(rows, "kimi")["version"], "kimi 1.0");
  EXPECT_EQ(row(rows, "opencode")["version"], nullptr);
  EXPECT_EQ(row(rows, "codebuddy")["version"], "cb none none");
  EXPECT_EQ(slurp(env_.root() / "cb.path"), commands::enhanced_path());
  EXPECT_EQ(row(rows, "droid")["path"], (second / "droid").string());
  EXPECT_EQ(row(rows, "droid")["version"], "droid-second");
  EXPECT_EQ(row(rows, "qoder")["path"], (third / "qoder").string());
  EXPECT_EQ(row(rows, "qoder")["version"], "qoder-third");

  // The sleeper and its child were killed with their group; none is left running.
  std::vector<pid_t> sleepers;
  std::ifstream in(pids);
  for (pid_t pid; in >> pid;) sleepers.push_back(pid);
  ASSERT_EQ(sleepers.size(), 2u);
  for (pid_t pid : sleepers) {
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = !running(pid);
      if (!ended) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(ended) << "process " << pid << " is still there";
  }
}

// A program that prints its version and ends at once, while something it started in the
// background still holds its output, is read when it ends, not when the output closes.
TEST_F(AgentDetect, VersionIsReadOnceTheProgramHasEnded) {
  const fs::path pid_file = env_.root() / "left.pid";
  program(env_.bin(), "claude", "/bin/sleep 30 &\necho $! >'" + pid_file.string() + "'\necho 9.9.9\n");
  auto r = call_async("detect_agents");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(row(r.value, "claude")["version"], "9.9.9");
  // What it left behind was ended with its group.
  pid_t left = 0;
  std::ifstream(pid_file) >> left;
  ASSERT_GT(left, 0);
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = !running(left);
    if (!ended) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(ended) << "process " << left << " is still there";
}

TEST_F(AgentDetect, FindInPathWantsARegularFileInADirectory) {
  const fs::path bin = env_.bin();
  fs::create_directories(bin / "claude");
  EXPECT_EQ(commands::find_in_path("claude"), std::nullopt);
  program(env_.root() / "empty-bin", "claude", "", 0600);
  EXPECT_EQ(commands::find_in_path("claude"), env_.root() / "empty-bin" / "claude");
  fs::create_symlink(env_.root() / "empty-bin" / "claude", bin / "codex");
  EXPECT_EQ(commands::find_in_path("codex"), bin / "codex");
}

}  // namespace
