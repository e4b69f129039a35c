// The Hermes home, the panel uv folder, the Hermes search path, the runners and the package index.
#include <gtest/gtest.h>

#include "commands/hermes/runtime.hpp"
#include "commands/panel/panel.hpp"
#include "tests/unit/hermes/hermes_env.hpp"

namespace {

using hermes_testing::HermesEnv;
namespace fs = std::filesystem;

class HermesRuntime : public ::testing::Test {
 protected:
  HermesEnv env;
  std::string search() const { return env.bin().string() + ":/usr/bin:/bin"; }
};

TEST_F(HermesRuntime, HermesHomeIsTheVariableAsSetElseDotHermes) {
  ::setenv("HERMES_HOME", "/no/such/folder", 1);
  EXPECT_EQ(hermes::hermes_home(), fs::path("/no/such/folder"));
  ::setenv("HERMES_HOME", "", 1);
  EXPECT_EQ(hermes::hermes_home(), fs::path(""));
  ::unsetenv("HERMES_HOME");
  EXPECT_EQ(hermes::hermes_home(), env.home() / ".hermes");
}

TEST_F(HermesRuntime, UvFolderFollowsAnAbsoluteXdgDataHomeOnly) {
  EXPECT_EQ(hermes::uv_bin_dir(), env.home() / ".local/share/brisvonta/bin");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(hermes::uv_bin_dir(), env.home() / ".local/share/brisvonta/bin");
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(hermes::uv_bin_dir(), fs::path("/data/brisvonta/bin"));
  EXPECT_FALSE(fs::exists(env.home() / ".local/share/brisvonta"));
}

TEST_F(HermesRuntime, SearchPathHasFourFixedEntriesThenTheInheritedPath) {
  const std::string h = env.home().string();
  const std::string fixed = h + "/.local/share/brisvonta/bin:" + h + "/.local/bin:" + h + "/.cargo/bin:" +
                            (env.sysroot() / "usr/local/bin").string();
  ::setenv("PATH", "/a:/a", 1);
  EXPECT_EQ(hermes::hermes_enhanced_path(), fixed + ":/a:/a");
  ::setenv("PATH", "", 1);
  EXPECT_EQ(hermes::hermes_enhanced_path(), fixed);
  ::unsetenv("PATH");
  EXPECT_EQ(hermes::hermes_enhanced_path(), fixed);
}

TEST_F(HermesRuntime, RunnerResults) {
  env.program("ver", "printf '  1.2.3 \\n'");
  env.program("quiet-fail", "echo only-out; exit 1");
  env.program("loud-fail", "echo out; printf ' bad thing \\n' >&2; exit 3");
  env.program("bad-utf8", "printf 'a\\377b'");
  env.program("reads", "cat; echo done");
  env.program("env-check", "echo \"$PATH|$KEEP_ME\"");
  testing_support::ScopedEnv keep("KEEP_ME", "kept");
  struct Case {
    const char* program;
    bool ok;
    std::string text;
  } cases[] = {
      {"ver", true, "1.2.3"},
      {"quiet-fail", false, ""},
      {"loud-fail", false, "bad thing"},
      {"bad-utf8", true, "a\xEF\xBF\xBD" "b"},
      {"reads", true, "done"},
      {"env-check", true, search() + "|kept"},
  };
  for (const auto& c : cases) {
    auto r = hermes::run_at_path(c.program, {}, search());
    EXPECT_EQ(r.ok, c.ok) << c.program;
    EXPECT_EQ(r.text, c.text) << c.program;
  }
}

TEST_F(HermesRuntime, AProgramThatCannotStartNamesItself) {
  ::setenv("PATH", env.bin().c_str(), 1);
  auto r = hermes::run_silent("uv", {"--version"});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("uv: ")) << r.text;
  EXPECT_GT(r.text.size(), 4u);
  // A path is used as it is, not looked up.
  auto direct = hermes::run_at_path((env.bin() / "nothing").string(), {}, search());
  EXPECT_TRUE(direct.text.starts_with((env.bin() / "nothing").string() + ": ")) << direct.text;
}

TEST_F(HermesRuntime, AHungProgramIsStoppedAndCountsAsNotAnswering) {
  env.program("hang", "sleep 30");
  hermes::set_probe_timeout_for_tests(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  auto r = hermes::run_at_path("hang", {"--version"}, search());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("hang: ")) << r.text;
  // A `which` that hangs gives no answer.
  env.program("which", "sleep 30");
  EXPECT_EQ(hermes::find_executable_path("hang", search()), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(HermesRuntime, WhichFindsOrGivesNothing) {
  env.program("tool", "true");
  EXPECT_EQ(hermes::find_executable_path("tool", search()), (env.bin() / "tool").string());
  EXPECT_EQ(hermes::find_executable_path("no-such-tool-here", search()), std::nullopt);
  // Without `which` on the search path there is no answer either, and no error.
  EXPECT_EQ(hermes::find_executable_path("tool", env.bin().string()), std::nullopt);
}

TEST_F(HermesRuntime, PackageIndexSetting) {
  struct Case {
    const char* settings;
    std::optional<std::string> want;
  } cases[] = {
      {R"({})", std::nullopt},
      {R"({"pypiMirror": 5})", std::nullopt},
      {R"({"pypiMirror": "   "})", std::nullopt},
      {R"({"pypiMirror": ""})", std::nullopt},
      {R"({"pypiMirror": " https://m.example/simple "})", " https://m.example/simple "},
      {R"(not json)", std::nullopt},
  };
  for (const auto& c : cases) {
    env.search().write_settings(c.settings);
    EXPECT_EQ(hermes::pypi_mirror_url(), c.want) << c.settings;
  }
}

}  // namespace
