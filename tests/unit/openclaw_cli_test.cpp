#include <gtest/gtest.h>

#include <sstream>

#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "tests/unit/support/search_env.hpp"
#include "utils.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::SearchEnv;

const fs::path kFake = fs::path(TAVLIN_SOURCE_DIR) / "tests/fakes/openclaw";

// Directories of the enhanced search path outside the temporary home; a test that needs them
// free of `openclaw` skips on a machine where one is installed there.
bool system_openclaw_present() {
  for (const char* dir : {"/usr/local/bin", "/opt/homebrew/bin", "/opt/openclaw", "/usr/bin", "/bin"}) {
    std::error_code ec;
    if (fs::exists(fs::path(dir) / "openclaw", ec)) return true;
  }
  return false;
}

class OpenclawCli : public ::testing::Test {
 protected:
  SearchEnv env_;

  // An `openclaw` in `dir` that prints `name` and its arguments.
  fs::path put_program(const fs::path& dir, const std::string& name) const {
    fs::create_directories(dir);
    auto p = dir / "openclaw";
    env_.root().write(fs::relative(p, env_.root().path()), "#!/bin/sh\necho " + name + " \"$@\"\n");
    fs::permissions(p, fs::perms(0755));
    return p;
  }
  void settings(const json& value) const { env_.write_settings(value.dump()); }
  static std::string run(core::ProcessRequest proc, std::vector<std::string> args = {}) {
    proc.args = std::move(args);
    proc.timeout = std::chrono::seconds(20);
    auto r = core::run_process(proc);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
};

TEST_F(OpenclawCli, ClassifiesByPath) {
  struct Case {
    const char* path;
    const char* source;
  } cases[] = {
      {"/opt/openclaw/openclaw", "standalone"},
      {"/home/u/.openclaw-bin/openclaw", "unknown"},  // the hidden directory has no "/" before "openclaw-bin"
      {"/srv/openclaw-bin/openclaw", "standalone"},
      {"C:\\Users\\U\\AppData\\Local\\Programs\\OpenClaw\\openclaw.exe", "standalone"},
      {"/usr/lib/node_modules/@ostrevane/marbrelin/bin/openclaw", "npm-zh"},
      {"/home/u/MARBRELIN/openclaw", "npm-zh"},
      {"/x/@Ostrevane/cli/openclaw", "npm-zh"},
      {"/usr/local/lib/node_modules/openclaw/openclaw.mjs", "npm-official"},
      {"C:\\Users\\U\\AppData\\Roaming\\npm\\openclaw.cmd", "npm-official"},
      {"/opt/homebrew/bin/openclaw", "npm-global"},
      {"/usr/local/bin/openclaw", "npm-global"},
      {"/home/u/.npm-global/bin/openclaw", "unknown"},
      {"/home/u/.nvm/versions/node/v22.14.0/bin/openclaw", "unknown"},
      {"/home/u/.nvm/versions/node/v22.14.0/lib/node_modules/openclaw/openclaw.mjs", "npm-official"},
      {"/opt/openclaw", "unknown"},  // the rule wants the directory, with its closing "/"
      {"", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::classify_cli_source(c.path), c.source) << c.path;
}

TEST_F(OpenclawCli, RejectsCopiesInsideAnotherClientsData) {
  struct Case {
    const char* path;
    bool rejected;
  } cases[] = {
      {"/home/u/.cherrystudio/bin/openclaw", true},
      {"C:\\Users\\U\\.CherryStudio\\openclaw.exe", true},
      {"/Applications/Cherry-Studio.app/Contents/openclaw", true},
      {"/home/u/.config/CHERRY-STUDIO/openclaw", true},
      {"/home/u/cherrystudio/openclaw", false},  // not the hidden directory
      {"/home/u/cherry_studio/openclaw", false},
      {"/usr/local/bin/openclaw", false},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::is_rejected_cli_path(c.path), c.rejected) << c.path;
}

TEST_F(OpenclawCli, NormalisesSlashesAndCase) {
  EXPECT_EQ(utils::normalize_cli_path("C:\\Program Files\\ÖPENCLAW\\Bin"), "c:/program files/öpenclaw/bin");
}

TEST_F(OpenclawCli, EarlierSearchDirectoryWins) {
  if (system_openclaw_present()) GTEST_SKIP() << "an openclaw is installed in a system directory";
  auto first = put_program(env_.home() / ".nvm/current/bin", "nvm-current");
  put_program(env_.home() / ".npm-global/bin", "npm-global");
  put_program(env_.root().path() / "parent-bin", "inherited");
  EXPECT_EQ(utils::resolve_openclaw_cli_path(), first.string());
  EXPECT_EQ(run(utils::openclaw_command(), {"a"}), "nvm-current a\n");
  EXPECT_EQ(run(utils::openclaw_command_async()), "nvm-current\n");
}

TEST_F(OpenclawCli, SettingChoosesTheResolvedProgramButNotTheBuilders) {
  const fs::path node_dir = env_.root().path() / "node dir";
  put_program(node_dir, "on-path");
  auto chosen = put_program(env_.root().path() / "chosen", "chosen");
  settings({{"nodePath", node_dir.string()}, {"openclawCliPath", chosen.string()}});
  commands::refresh_enhanced_path();

  EXPECT_EQ(utils::resolve_openclaw_cli_path(), chosen.string());
  EXPECT_EQ(run(utils::openclaw_command()), "on-path\n");
  EXPECT_EQ(run(utils::openclaw_command_async()), "on-path\n");
}

TEST_F(OpenclawCli, UnusableSettingFallsBackToTheSearchPath) {
  const fs::path node_dir = env_.root().path() / "node";
  auto on_path = put_program(node_dir, "on-path");
  const fs::path some_dir = env_.root().path() / "a directory";
  fs::create_directories(some_dir);
  const fs::path link = env_.root().path() / "link-to-program";
  fs::create_symlink(on_path, link);
  const fs::path dangling = env_.root().path() / "dangling";
  fs::create_symlink(env_.root().path() / "nowhere", dangling);

  struct Case {
    const char* what;
    json setting;
    std::string expected;
  } cases[] = {
      {"absent", nullptr, on_path.string()},
      {"nothing there", (env_.root().path() / "missing/openclaw").string(), on_path.string()},
      {"empty", "", on_path.string()},
      {"not a string", 17, on_path.string()},
      {"dangling link", dangling.string(), on_path.string()},
      {"existing directory, returned as it is", some_dir.string(), some_dir.string()},
      {"link followed, returned unresolved", link.string(), link.string()},
      {"padded with blanks: no such entry", " " + some_dir.string(), on_path.string()},
  };
  for (const auto& c : cases) {
    json s = {{"nodePath", node_dir.string()}};
    if (!c.setting.is_null()) s["openclawCliPath"] = c.setting;
    settings(s);
    commands::refresh_enhanced_path();
    EXPECT_EQ(utils::resolve_openclaw_cli_path(), c.expected) << c.what;
  }
  // A settings file that does not parse counts as having no setting at all.
  env_.write_settings("{\"openclawCliPath\": \"" + some_dir.string() + "\"");
  commands::refresh_enhanced_path();
  EXPECT_NE(utils::resolve_openclaw_cli_path(), some_dir.string());
}

TEST_F(OpenclawCli, ExistenceIsTheOnlyTest) {
  if (system_openclaw_present()) GTEST_SKIP() << "an openclaw is installed in a system directory";
  // A directory named openclaw, or a file that is not executable, is still "found" by the
  // resolution, while the builders look for an executable file.
  fs::create_directories(env_.home() / ".volta/bin/openclaw");
  put_program(env_.home() / "n/bin", "n-bin");
  EXPECT_EQ(utils::resolve_openclaw_cli_path(), (env_.home() / ".volta/bin/openclaw").string());
  EXPECT_EQ(run(utils::openclaw_command()), "n-bin\n");
}

TEST_F(OpenclawCli, NothingToFind) {
  if (system_openclaw_present()) GTEST_SKIP() << "an openclaw is installed in a system directory";
  EXPECT_EQ(utils::resolve_openclaw_cli_path(), std::nullopt);
  for (auto proc : {utils::openclaw_command(), utils::openclaw_command_async()}) {
    proc.args = {"--version"};
    try {
      core::run_process(proc);
      ADD_FAILURE() << "started";
    } catch (const core::SpawnError& e) {
      EXPECT_EQ(std::string(e.what()), "No such file or directory (os error 2)");
    }
  }
}

TEST_F(OpenclawCli, BuildersGiveTheSearchPathAndProxyToTheChild) {
  const fs::path node_dir = env_.root().path() / "fake-bin";
  fs::create_directories(node_dir);
  fs::create_symlink(kFake, node_dir / "openclaw");
  settings({{"nodePath", node_dir.string()}, {"networkProxy", {{"url", "  127.0.0.1:7890 "}}}});
  commands::refresh_enhanced_path();

  const fs::path log = env_.root().path() / "calls.jsonl";
  testing_support::ScopedEnv log_env("FAKE_OPENCLAW_LOG", log.string());
  testing_support::ScopedEnv names("FAKE_OPENCLAW_LOG_ENV", "PATH HTTP_PROXY https_proxy NO_PROXY no_proxy");
  testing_support::ScopedEnv panel_no_proxy("NO_PROXY", "example.org");
  const fs::path scenario = env_.root().path() / "scenario";
  env_.root().write("scenario/agents_list_--json.out", R"([{"id":"main"}])" "\n");
  testing_support::ScopedEnv scenario_env("FAKE_OPENCLAW_SCENARIO", scenario.string());

  auto proc = utils::openclaw_command();
  EXPECT_EQ(proc.program, "openclaw");
  EXPECT_EQ(run(proc, {"--version"}), "2026.4.12\n");
  auto async_proc = utils::openclaw_command_async();
  async_proc.cwd = env_.root().path();
  EXPECT_EQ(run(async_proc, {"agents", "list", "--json"}), "[{\"id\":\"main\"}]\n");
  std::error_code ec;
  auto text = core::read_file(log, ec);
  ASSERT_TRUE(text) << core::error_text(ec);
  std::vector<json> calls;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) calls.push_back(json::parse(line));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["argv"], json({"--version"}));
  EXPECT_EQ(calls[1]["argv"], json({"agents", "list", "--json"}));
  EXPECT_EQ(fs::canonical(calls[1]["cwd"].get<std::string>()), fs::canonical(env_.root().path()));
  for (const auto& call : calls) {
    EXPECT_EQ(call["env"]["PATH"], commands::enhanced_path());
    EXPECT_EQ(call["env"]["HTTP_PROXY"], "127.0.0.1:7890");
    EXPECT_EQ(call["env"]["https_proxy"], "127.0.0.1:7890");
    EXPECT_EQ(call["env"]["NO_PROXY"], "localhost,127.0.0.1,::1");
    EXPECT_EQ(call["env"]["no_proxy"], "localhost,127.0.0.1,::1");
  }
}

}  // namespace
