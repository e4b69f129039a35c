// The two skill commands that change the machine: removing a skill directory, and installing a
// dependency with a package tool (the stand-ins of tests/fakes/skill-installers record how they
// were started).
#include <gtest/gtest.h>

#include <chrono>

#include "core/process.hpp"
#include "tests/unit/skills/skills_env.hpp"

namespace {
namespace fs = std::filesystem;
using skills_testing::SkillsEnv;

// Every file below `dir`, as paths relative to it.
std::vector<std::string> tree(const fs::path& dir) {
  // Folders are included as well as files. The iterator does not descend into linked folders, and
  // a `dir` that cannot be opened gives an empty list instead of an exception.
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  // Directory iteration has no fixed order; without sorting, two snapshots of the same tree could
  // differ.
  std::sort(out.begin(), out.end());
  return out;
}

class SkillUninstall : public testing_support::CommandTest<json> {
 protected:
  SkillsEnv env_;
};

TEST_F(SkillUninstall, RefusedNamesTouchNothing) {
  // Skills in every root, a file beside the OpenClaw directory, and a skill named by the dots.
  env_.skill(env_.custom_root(), "keep");
  // The same name in both roots means that a wrongly accepted "keep/.." or "../keep" would have
  // something to hit from either place.
  env_.skill(env_.claude_root(), "keep");
  env_.write(env_.openclaw_dir() / "openclaw.json", "{}");
  env_.write(env_.home() / "precious.txt", "x");
  ok_async("skills_list");  // whatever a first call sets up is in place before the snapshot
  const auto before_home = tree(env_.home());

  // The names cover the empty text, dots alone, both kinds of slash, a leading ".." and control
  // characters from the ranges below 0x20, at 0x7F and above it. The literal "ke\x01" "ep" is
  // split because a hex escape takes every hex digit that follows, and "e" is one.
  for (const char* name : {"", ".", "..", "...", "../keep", "a/b", "a\\b", "keep/..", "..keep", "ke\x01" "ep", "ke\x7fp",
                           "ke\u0085p"}) {
    EXPECT_EQ(error_async("skills_uninstall", {{"name", name}}), "无效的 Skill 名称") << json(name).dump();
    // skills_validate refuses the same names with the same text, before looking for any directory
    // of that name.
    EXPECT_EQ(error_async("skills_validate", {{"name", name}}), "无效的 Skill 名称") << json(name).dump();
  }
  // One comparison after all calls is enough, since anything removed or added would still show. It
  // compares paths, not file contents.
  EXPECT_EQ(tree(env_.home()), before_home);
}

TEST_F(SkillUninstall, FirstRootWinsUntilNoneIsLeft) {
  env_.skill(env_.custom_root(), "dup");
  env_.skill(env_.claude_root(), "dup");
  env_.skill(env_.custom_root(), "other");

  // Each call removes one copy, from the first root that has the name; the Claude copy needs a
  // second call, and the third finds nothing.
  EXPECT_EQ(ok_async("skills_uninstall", {{"name", "dup"}}), (json{{"name", "dup"}, {"success", true}}));
  EXPECT_FALSE(fs::exists(env_.custom_root() / "dup"));
  EXPECT_TRUE(fs::exists(env_.claude_root() / "dup/SKILL.md"));
  ok_async("skills_uninstall", {{"name", "dup"}});
  EXPECT_FALSE(fs::exists(env_.claude_root() / "dup"));
  EXPECT_EQ(error_async("skills_uninstall", {{"name", "dup"}}), "Skill「dup」不存在");
  // Neither the neighbouring skill nor the emptied root goes along with the removed one.
  EXPECT_TRUE(fs::exists(env_.custom_root() / "other/SKILL.md"));
  EXPECT_TRUE(fs::exists(env_.claude_root()));
}

TEST_F(SkillUninstall, LinkedSkillLosesOnlyTheLink) {
  // The real folder lies outside both roots, so it can be reached only through the links made
  // below.
  const fs::path target = env_.skill(env_.root() / "shared", "tool");
  env_.write(target / "lib/index.js", "x");
  fs::create_directories(env_.custom_root());
  fs::create_symlink(target, env_.custom_root() / "tool");
  // A link for the root itself: the root is resolved, and the link inside it still only unlinked.
  fs::create_directories(env_.home() / ".claude");
  // With this link, claude_root()/tool is the real folder shared/tool, while custom_root()/tool is
  // itself a link to it. The two calls below thus meet both kinds under one name.
  fs::create_symlink(env_.root() / "shared", env_.claude_root());

  ok_async("skills_uninstall", {{"name", "tool"}});
  EXPECT_FALSE(fs::exists(fs::symlink_status(env_.custom_root() / "tool")));
  // Capital letters sort before small ones, so SKILL.md comes first. The complete list shows that
  // the removal did not follow the link and delete the contents.
  EXPECT_EQ(tree(target), (std::vector<std::string>{"SKILL.md", "lib", "lib/index.js"}));

  // Now found through the linked Claude root: a real directory, removed with its files.
  ok_async("skills_uninstall", {{"name", "tool"}});
  EXPECT_FALSE(fs::exists(target));
  // Only the skill inside is deleted; the link that serves as the root stays.
  EXPECT_TRUE(fs::is_symlink(env_.claude_root()));
}

// The list shows a link whose target is gone; it can be removed like any other.
TEST_F(SkillUninstall, DanglingLinkIsFoundAndRemoved) {
  fs::create_directories(env_.custom_root());
  fs::create_symlink(env_.root() / "gone", env_.custom_root() / "dangling");

  EXPECT_EQ(ok_async("skills_uninstall", {{"name", "dangling"}}), (json{{"name", "dangling"}, {"success", true}}));
  // symlink_status looks at the link itself. A plain exists() follows it and would be false even
  // with the dangling link still in place.
  EXPECT_FALSE(fs::exists(fs::symlink_status(env_.custom_root() / "dangling")));
}

TEST_F(SkillUninstall, AgentAndBuiltinRootsAndFiles) {
  // An unlisted odd agent id counts as no agent, so its removal stays in the OpenClaw directory.
  env_.write_config({{"agents", {{"list", json::array()}}}});
  env_.skill(env_.openclaw_dir() / "agents/x/workspace/skills", "s");
  env_.skill(env_.custom_root(), "s");
  // Joined below agents/ without a check, this id would lead to agents/../agents/x, the folder of
  // the real agent x. The check on the next lines shows which copy was taken.
  ok_async("skills_uninstall", {{"name", "s"}, {"agentId", "../agents/x"}});
  EXPECT_FALSE(fs::exists(env_.custom_root() / "s"));
  EXPECT_TRUE(fs::exists(env_.openclaw_dir() / "agents/x/workspace/skills/s"));
  ok_async("skills_uninstall", {{"name", "s"}, {"agentId", "x"}});
  EXPECT_FALSE(fs::exists(env_.openclaw_dir() / "agents/x/workspace/skills/s"));

  // Only in the bundled skills beside the program.
  const fs::path package = env_.root() / "pkg";
  env_.write(package / "openclaw", "#!/bin/sh\n");
  env_.skill(package / "skills", "bundled");
  // The program's folder adds pkg/skills as a further root. Neither earlier root holds "bundled",
  // so the search gets that far.
  env_.settings({{"openclawCliPath", (package / "openclaw").string()}});
  ok_async("skills_uninstall", {{"name", "bundled"}});
  EXPECT_FALSE(fs::exists(package / "skills/bundled"));

  env_.write(env_.custom_root() / "plain-file", "x");
  // The name is valid and the entry is found, but a plain file is no skill: the removal reports
  // error 20 and leaves it there.
  EXPECT_EQ(error_async("skills_uninstall", {{"name", "plain-file"}}), "删除失败: Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(env_.custom_root() / "plain-file"));
}

// ---- dependency install --------------------------------------------------------------------------

class SkillInstallDep : public testing_support::CommandTest<json> {
 protected:
  void SetUp() override { env_.link_installers(); }
  SkillsEnv env_;
};

TEST_F(SkillInstallDep, RunsTheToolWithExactlyItsArguments) {
  struct Case {
    const char* kind;
    json spec;
    json argv;
  };
  // The uv row holds shell characters and must arrive as one argument, spaces included: a shell in
  // between would split it and run its second half.
  const std::vector<Case> cases = {
      {"brew", {{"formula", "jq"}}, {"install", "jq"}},
      {"node", {{"package", "@scope/tool@1.2"}}, {"install", "-g", "@scope/tool@1.2"}},
      {"go", {{"module", "example.test/cmd/x@latest"}}, {"install", "example.test/cmd/x@latest"}},
      {"uv", {{"package", "ruff; rm -rf ~ && echo hi"}}, {"tool", "install", "ruff; rm -rf ~ && echo hi"}},
  };
  // The kind is not always the program: "node" is installed with npm.
  const std::map<std::string, std::string> program = {{"brew", "brew"}, {"node", "npm"}, {"go", "go"}, {"uv", "uv"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ok_async("skills_install_dep", {{"kind", c.kind}, {"spec", c.spec}}),
              (json{{"output", ""}, {"success", true}}))
        << c.kind;
  }
  auto calls = env_.installs();
  // Fatal, because the loop indexes `calls` by the position in `cases`. The log is in call order,
  // so the entries at one index belong together.
  ASSERT_EQ(calls.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(calls[i]["program"], program.at(cases[i].kind));
    EXPECT_EQ(calls[i]["argv"], cases[i].argv);
    EXPECT_EQ(calls[i]["PATH"], commands::enhanced_path()) << "PATH is the enhanced search path";
    // The colon makes this a whole path entry; without it, a longer folder name with the same
    // beginning would pass too.
    EXPECT_EQ(calls[i]["PATH"].get<std::string>().rfind(env_.bin().string() + ":", 0), 0u);
    // A tool that asks a question gets end of file at once instead of waiting for an answer that
    // cannot come.
    EXPECT_EQ(calls[i]["stdin"], "/dev/null");
    EXPECT_EQ(calls[i]["HTTP_PROXY"], nullptr) << "no proxy configured";
    EXPECT_EQ(calls[i]["no_proxy"], nullptr);
  }
}

TEST_F(SkillInstallDep, ProxyOnlyWhenConfigured) {
  env_.settings({{"networkProxy", {{"url", " http://127.0.0.1:7890 "}}}});
  ok_async("skills_install_dep", {{"kind", "brew"}, {"spec", {{"formula", "jq"}}}});
  const json call = env_.installs().at(0);
  // Both spellings are set because programs differ in which one they read.
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
    EXPECT_EQ(call[name], "http://127.0.0.1:7890") << name;
  }
  // Connections to the machine itself must not go through the proxy.
  EXPECT_EQ(call["NO_PROXY"], "localhost,127.0.0.1,::1");
  EXPECT_EQ(call["no_proxy"], "localhost,127.0.0.1,::1");
}

TEST_F(SkillInstallDep, OutputIsTrimmedStandardOutputOnly) {
  // Only the outer blanks and line ends are cut; the spaces inside the text stay.
  testing_support::ScopedEnv out("FAKE_INSTALLER_STDOUT", "\n  ==> Installed jq 1.7\n\n");
  testing_support::ScopedEnv err("FAKE_INSTALLER_STDERR", "Warning: something deprecated\n");
  EXPECT_EQ(ok_async("skills_install_dep", {{"kind", "brew"}, {"spec", {{"formula", "jq"}}}}),
            (json{{"output", "==> Installed jq 1.7"}, {"success", true}}));
}

TEST_F(SkillInstallDep, RefusedBeforeAnythingRuns) {
  struct Case {
    const char* kind;
    json spec;
    const char* error;
  };
  // Kinds are matched exactly, so "Brew" and the program name "npm" are unknown. A wrong type, an
  // empty text or a spec that is no object counts as a missing parameter. A value starting with a
  // dash is refused because the tool would read it as an option. The explicit length 12 (4 + 1 +
  // 7) keeps the zero byte in the string; as a program argument, that text would end after "ruff".
  const std::vector<Case> cases = {
      {"npm", {{"package", "x"}}, "不支持的安装类型: npm"},
      {"Brew", {{"formula", "x"}}, "不支持的安装类型: Brew"},
      {"brew", {{"package", "jq"}}, "缺少 formula 参数"},
      {"brew", {{"formula", 3}}, "缺少 formula 参数"},
      {"brew", {{"formula", ""}}, "缺少 formula 参数"},
      {"brew", "jq", "缺少 formula 参数"},
      {"node", json::object(), "缺少 package 参数"},
      {"uv", {{"module", "x"}}, "缺少 package 参数"},
      {"go", {{"module", nullptr}}, "缺少 module 参数"},
      {"node", {{"package", "--registry=http://evil.test"}}, "无效的安装参数: --registry=http://evil.test"},
      {"go", {{"module", "-x"}}, "无效的安装参数: -x"},
      {"uv", {{"package", std::string("ruff\0--force", 12)}}, "无效的安装参数: ruff\\0--force"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_async("skills_install_dep", {{"kind", c.kind}, {"spec", c.spec}}), c.error) << c.kind << c.spec;
  }
  EXPECT_TRUE(env_.installs().empty());
}

TEST_F(SkillInstallDep, FailureTexts) {
  {
    // Each block limits its variables to one run; otherwise the exit code would still be set for
    // the signal case.
    testing_support::ScopedEnv code("FAKE_INSTALLER_EXIT", "3");
    // The message takes trimmed standard error alone: "partial" from standard output does not
    // appear in it.
    testing_support::ScopedEnv err("FAKE_INSTALLER_STDERR", "  Error: No formula found  \n");
    testing_support::ScopedEnv out("FAKE_INSTALLER_STDOUT", "partial");
    EXPECT_EQ(error_async("skills_install_dep", {{"kind", "brew"}, {"spec", {{"formula", "nope"}}}}),
              "安装失败 (brew exit status: 3): Error: No formula found");
  }
  {
    // Death by a signal is reported by number and name in place of an exit status. Nothing was
    // written to standard error, so the text ends after the colon.
    testing_support::ScopedEnv sig("FAKE_INSTALLER_SIGNAL", "9");
    EXPECT_EQ(error_async("skills_install_dep", {{"kind", "uv"}, {"spec", {{"package", "x"}}}}),
              "安装失败 (uv signal: 9 (SIGKILL)): ");
  }
  fs::remove(env_.bin() / "go");
  // Removing the link uncovers a real go later on the path, if the machine has one, and the call
  // would start it. The check therefore runs only where no go is left to find.
  if (!core::find_program("go", {{"PATH", commands::enhanced_path()}})) {
    EXPECT_EQ(error_async("skills_install_dep", {{"kind", "go"}, {"spec", {{"module", "m"}}}}),
              "执行 go 失败: No such file or directory (os error 2)");
  }
}

TEST_F(SkillInstallDep, HungInstallerIsStoppedAtTheTimeLimit) {
  // Long enough for the stand-in's interpreter to start and speak on a busy machine.
  commands::skills::set_install_time_limit_for_tests(std::chrono::milliseconds(3000));
  testing_support::ScopedEnv sleep("FAKE_INSTALLER_SLEEP", "60");
  testing_support::ScopedEnv err("FAKE_INSTALLER_STDERR", "resolving...\n");
  const auto started = std::chrono::steady_clock::now();
  // 3000 ms appears as "3 s", and what the tool wrote before it was stopped is still reported.
  EXPECT_EQ(error_async("skills_install_dep", {{"kind", "node"}, {"spec", {{"package", "x"}}}}),
            "安装失败 (npm timed out after 3 s): resolving...");
  // The bound lies well above the 3 s limit, to allow for a slow machine, and below the 60 s
  // sleep, so waiting for the tool to end by itself would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50)) << "not left to sleep its minute";
}

}  // namespace
