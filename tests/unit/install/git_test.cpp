// The Git prerequisite: the check of the Git in effect, the scan of the known places (below a
// temporary TAVLIN_SYSROOT), the HTTPS rewrite rules written by the real Git into a temporary
// global configuration (GIT_CONFIG_GLOBAL; the machine's own is never touched), the environment of
// npm installs, and the start of the developer-tools installer through the fake `xcode-select`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "commands/install/git.hpp"
#include "commands/panel/addresses.hpp"
#include "commands/panel/panel.hpp"
#include "core/events.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "tests/unit/gateway/service_fixture.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/search_env.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ScopedEnv;

// The host is written out again in `kKey` and `kRules`, so all three have to change together.
constexpr const char* kHost = "code.example.test";
constexpr const char* kKey = "url.https://code.example.test/.insteadOf";
const std::vector<std::string> kRules = {
    "ssh://git@code.example.test/", "ssh://git@code.example.test", "ssh://git@://code.example.test/",
    "git@code.example.test:",       "git://code.example.test/",    "git+ssh://git@code.example.test/",
};
constexpr const char* kRealGit = "/usr/bin/git";

// Reads the address table again when the test is over, after the host override is gone.
struct AddressesReload {
  ~AddressesReload() { commands::reload_outside_addresses_for_tests(); }
};

class GitPrereq : public testing_support::CommandTest<> {
 protected:
  // Members are initialised before this body runs, so the reload already sees the host override
  // from `host_`.
  GitPrereq() { commands::reload_outside_addresses_for_tests(); }
  ~GitPrereq() override { commands::set_git_time_limits_for_tests(std::nullopt); }

  // An executable shell script at `p`.
  static fs::path script(const fs::path& p, const std::string& body) {
    // The stream is a temporary that closes at the end of its statement, so the script is complete
    // and no longer open for writing when a test runs it.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms(0755));
    return p;
  }
  static fs::path answering_git(const fs::path& p, const std::string& version) {
    // The script ignores its arguments and exits 0, so it gives this answer to any Git command,
    // not just `--version`. The text sits inside single quotes in the shell and must not contain
    // one itself.
    return script(p, "echo '" + version + "'");
  }

  void settings(const json& value) { env_.write_settings(value.dump()); }

  // The values of the rewrite key in the temporary global configuration, read by the real Git.
  std::vector<std::string> global_rules() const {
    // `--get-all` prints one value per line in file order, so duplicates and leftovers show up in
    // the result. The exit code is not looked at, because Git also reports a missing key as a
    // failure.
    auto r = core::run_process({.program = kRealGit, .args = {"config", "--global", "--get-all", kKey}});
    std::vector<std::string> out;
    for (auto line : core::split_lines(r.out)) out.emplace_back(line);
    return out;
  }

  testing_support::SearchEnv env_;
  testing_support::TempDir sysroot_;
  ScopedEnv sysroot_env_{"TAVLIN_SYSROOT", sysroot_.path().string()};
  // Built from `env_`, so it must stay declared after it. The file does not exist until a test or
  // Git writes it.
  fs::path global_config_ = env_.root().path() / "gitconfig";
  ScopedEnv global_env_{"GIT_CONFIG_GLOBAL", global_config_.string()};
  // Must stay declared before `host_`. Members are destroyed in reverse order, so the override is
  // removed first and the reload in this destructor then reads the restored environment.
  AddressesReload reload_;
  ScopedEnv host_{"TAVLIN_GIT_HOST", kHost};
};

TEST_F(GitPrereq, CheckOfTheGitInEffect) {
  const fs::path good = answering_git(env_.root().path() / "tools/git", "git version 2.45.0 (Apple Git-154)");
  const fs::path failing = script(env_.root().path() / "broken/git", "echo 'fatal: broken' >&2; exit 1");
  struct Case {
    const char* what;
    json git_path;  // the setting, or null for none
    ordered_json expected;
  } cases[] = {
      {"configured, missing", " /nowhere/git ", {{"installed", false}, {"version", nullptr}, {"isCustom", true}}},
      {"configured, failing", failing.string(), {{"installed", false}, {"version", nullptr}, {"isCustom", true}}},
      {"configured, working (trimmed)",
       "  " + good.string() + "\t",
       {{"installed", true},
        {"version", "git version 2.45.0 (Apple Git-154)"},
        {"gitPath", good.string()},
        {"isCustom", true}}},
  };
  for (const auto& c : cases) {
    settings({{"gitPath", c.git_path}});
    // Comparing the dumped text also fixes the key order, and shows that `gitPath` is absent, not
    // null, when the configured Git does not answer.
    EXPECT_EQ(ok("check_git").dump(), c.expected.dump()) << c.what;
  }

  // No setting (a blank one counts as none): the system's git, located with `which`.
  for (const json& none : {json(nullptr), json("   "), json(7)}) {
    // The number 7 covers a setting of the wrong type, which is treated like a missing one and not
    // reported as an error.
    settings({{"gitPath", none}});
    const auto got = ok("check_git");
    EXPECT_EQ(got["installed"], true) << none;
    EXPECT_TRUE(got["version"].get<std::string>().starts_with("git version ")) << got;
    // Git ends its version line with a newline, which the command has to strip.
    EXPECT_NE(got["version"].get<std::string>().back(), '\n');
    EXPECT_EQ(got["gitPath"], kRealGit);
    EXPECT_EQ(got["isCustom"], false);
  }

  // No setting and no git on the panel's search path.
  env_.set("PATH", (env_.root().path() / "parent-bin").string());
  // `isCustom` is what separates this answer from the configured but missing Git above, where it
  // is true.
  EXPECT_EQ(ok("check_git").dump(),
            ordered_json({{"installed", false}, {"version", nullptr}, {"isCustom", false}}).dump());
}

TEST_F(GitPrereq, ScanListsTheKnownPlacesThatAnswer) {
  const fs::path root = sysroot_.path();
  answering_git(root / "usr/bin/git", "git version 2.39.5 (Apple Git-154)");
  script(root / "usr/local/bin/git", "exit 1");  // there, but failing
  fs::create_directories(root / "opt/homebrew/bin");
  // Creating a symlink does not check its target, so this entry exists in its directory but leads
  // nowhere.
  fs::create_symlink(root / "opt/homebrew/Cellar/git/gone", root / "opt/homebrew/bin/git");  // broken link
  answering_git(root / "Library/Developer/CommandLineTools/usr/bin/git", "git version 2.39.5 (Apple Git-154)");

  // Four places are populated and two answer. The failing script and the broken link are left out
  // without an error, and the reported paths keep the system root prefix.
  EXPECT_EQ(ok("scan_git_paths").dump(),
            ordered_json::array({{{"path", (root / "usr/bin/git").string()},
                                  {"version", "git version 2.39.5 (Apple Git-154)"},
                                  {"source", "SYSTEM"}},
                                 {{"path", (root / "Library/Developer/CommandLineTools/usr/bin/git").string()},
                                  {"version", "git version 2.39.5 (Apple Git-154)"},
                                  {"source", "XCODE_CLT"}}})
                .dump());

  // A home of /home/linuxbrew names the shared Homebrew place twice: it is listed once.
  const fs::path linuxbrew_home = root / "home/linuxbrew";
  // With this home, the fixed place `/home/linuxbrew/.linuxbrew/bin/git` below the system root and
  // `.linuxbrew/bin/git` below the home are the same path.
  answering_git(linuxbrew_home / ".linuxbrew/bin/git", "git version 2.47.1");
  env_.set("HOME", linuxbrew_home.string());
  const auto found = ok("scan_git_paths");
  // Two entries from the first scan plus this one make three; a missing duplicate check would give
  // four. It is an assertion because the next line indexes the third entry.
  ASSERT_EQ(found.size(), 3u) << found;
  EXPECT_EQ(found[2].dump(), ordered_json({{"path", (linuxbrew_home / ".linuxbrew/bin/git").string()},
                                           {"version", "git version 2.47.1"},
                                           {"source", "BREW"}})
                                 .dump());
}

TEST_F(GitPrereq, RulesReplaceEveryEarlierValue) {
  // Seeds an unrelated setting, which has to survive, and an older value `mine:` under the very
  // key that gets rewritten, which has to go.
  std::ofstream(global_config_) << "[user]\n\tname = Someone\n[url \"https://" << kHost
                                << "/\"]\n\tinsteadOf = mine:\n";
  settings({{"gitPath", kRealGit}});
  EXPECT_EQ(ok("configure_git_https"), "已配置 Git 使用 HTTPS（6/6 条规则）");
  // The second run shows that repeating is harmless to the list: values that were only appended
  // would number twelve afterwards, while the next check expects exactly six.
  EXPECT_EQ(ok("configure_git_https"), "已配置 Git 使用 HTTPS（6/6 条规则）");
  EXPECT_EQ(global_rules(), kRules);
  auto name = core::run_process({.program = kRealGit, .args = {"config", "--global", "user.name"}});
  EXPECT_EQ(name.out, "Someone\n");

  // The install job's entry gives the same count.
  EXPECT_EQ(commands::configure_git_https_rules(), 6);
  EXPECT_EQ(global_rules(), kRules);
}

TEST_F(GitPrereq, NoRuleWrittenIsAFailure) {
  settings({{"gitPath", "/nowhere/git"}});
  EXPECT_EQ(error("configure_git_https"), "Git 未安装或配置失败");
  // With no program to run, nothing may have created the configuration file either.
  EXPECT_FALSE(fs::exists(global_config_));

  // A working Git whose global configuration cannot be written.
  settings({{"gitPath", kRealGit}});
  // Git does not create missing parent directories for its configuration file, so each write fails
  // although the program itself works. This local override ends before the fixture's own one is
  // undone.
  ScopedEnv unwritable("GIT_CONFIG_GLOBAL", (env_.root().path() / "no-such-dir/gitconfig").string());
  EXPECT_EQ(error("configure_git_https"), "Git 未安装或配置失败");
}

TEST_F(GitPrereq, HungGitReadsAsMissingWithinTheLimits) {
  // Far below the 30 seconds the script sleeps, so only the limits can end these runs.
  commands::set_git_time_limits_for_tests(commands::GitTimeLimits{.probe = 200ms, .config = 200ms});
  const fs::path calls = env_.root().path() / "calls.txt";
  // The arguments are logged before the hang, so a run that is cut off still leaves its line.
  // `exec` turns the shell into the sleep, so ending that one process leaves no child behind
  // holding the output open.
  const fs::path hung = script(env_.root().path() / "hung/git", "echo \"$*\" >>'" + calls.string() + "'\nexec sleep 30");
  settings({{"gitPath", hung.string()}});

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("check_git").dump(),
            ordered_json({{"installed", false}, {"version", nullptr}, {"isCustom", true}}).dump());
  EXPECT_EQ(error("configure_git_https"), "Git 未安装或配置失败");
  // Two runs of 200 ms each should take about 0.4 s; the bound leaves room for a slow machine but
  // fails if one sleep runs to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // A Git that hangs on the first configuration run is not asked six more times.
  std::ifstream in(calls);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // One line from `check_git`, then the removal of old values that starts the configuration. No
  // `--add` or other write follows it.
  EXPECT_EQ(lines, (std::vector<std::string>{"--version", std::string("config --global --unset-all ") + kKey}));
}

TEST_F(GitPrereq, InstallEnvironment) {
  // `KEEP_ME` stands for variables the function has no interest in and must pass through
  // unchanged.
  const core::Environment base = {{"PATH", "/usr/bin:/bin"}, {"HOME", "/home/u"}, {"KEEP_ME", "1"}};
  // These keep a job without a terminal from waiting for input: Git does not prompt for
  // credentials, and ssh in batch mode fails instead of asking. As ssh is not among the allowed
  // protocols, an ssh address that no rule rewrites is refused.
  core::Environment git_vars = {
      {"GIT_TERMINAL_PROMPT", "0"},
      {"GIT_SSH_COMMAND", "ssh -o BatchMode=yes -o IdentitiesOnly=yes"},
      {"GIT_ALLOW_PROTOCOL", "https:http:file"},
      {"GIT_CONFIG_COUNT", "6"},
  };
  for (int i = 0; i < 6; ++i) {
    // Git reads numbered pairs from 0 up to `GIT_CONFIG_COUNT` minus 1. The key repeats because
    // `insteadOf` takes several values, and a numbered pair adds one without replacing the others.
    git_vars["GIT_CONFIG_KEY_" + std::to_string(i)] = kKey;
    git_vars["GIT_CONFIG_VALUE_" + std::to_string(i)] = kRules[static_cast<size_t>(i)];
  }
  struct Case {
    const char* what;
    json settings;
    std::string path_before;
    // In the second case `/opt//homebrew/./bin/` normalises to `/opt/homebrew/bin`, so `PATH`
    // keeps its original spelling and only `GIT` is added. A bare `git` adds neither variable.
    core::Environment changes;  // besides the Git variables
  } cases[] = {
      {"configured Git not on the path",
       {{"gitPath", "/opt/homebrew/bin/git"}},
       "/usr/bin:/bin",
       {{"PATH", "/opt/homebrew/bin:/usr/bin:/bin"}, {"GIT", "/opt/homebrew/bin/git"}}},
      {"configured Git already on the path (written differently)",
       {{"gitPath", " /opt/homebrew/bin/git "}},
       "/usr/bin:/opt//homebrew/./bin/:/bin",
       {{"GIT", "/opt/homebrew/bin/git"}}},
      {"no configured Git", json::object(), "/usr/bin:/bin", {}},
      {"a bare name has no directory to add", {{"gitPath", "git"}}, "/usr/bin:/bin", {}},
      {"with a proxy",
       {{"networkProxy", {{"url", " http://127.0.0.1:7890 "}}}},
       "/usr/bin:/bin",
       {{"HTTP_PROXY", "http://127.0.0.1:7890"},
        {"HTTPS_PROXY", "http://127.0.0.1:7890"},
        {"http_proxy", "http://127.0.0.1:7890"},
        {"https_proxy", "http://127.0.0.1:7890"},
        {"NO_PROXY", "localhost,127.0.0.1,::1"},
        {"no_proxy", "localhost,127.0.0.1,::1"}}},
  };
  for (const auto& c : cases) {
    settings(c.settings);
    core::ProcessRequest proc{.program = "npm", .args = {"install", "-g", "openclaw"}};
    proc.env = base;
    proc.env["PATH"] = c.path_before;
    commands::apply_git_install_env(proc);

    core::Environment expected = base;
    expected["PATH"] = c.path_before;
    for (const auto& [k, v] : git_vars) expected[k] = v;
    // Applied last so that a case can replace the `PATH` set above.
    for (const auto& [k, v] : c.changes) expected[k] = v;
    // The whole map is compared, so an unexpected extra variable fails the case as well as a
    // missing one.
    EXPECT_EQ(proc.env, expected) << c.what;
  }

  // The real Git reads the six rules from that environment.
  settings(json::object());
  // Without `--global` Git merges all its sources, including the numbered variables; limiting the
  // query to one file would hide them.
  core::ProcessRequest read{.program = kRealGit, .args = {"config", "--get-all", kKey}};
  commands::apply_git_install_env(read);
  // Keeps the machine's system-wide configuration from adding values to the list.
  read.env["GIT_CONFIG_NOSYSTEM"] = "1";
  auto r = core::run_process(read);
  std::vector<std::string> got;
  for (auto line : core::split_lines(r.out)) got.emplace_back(line);
  EXPECT_EQ(got, kRules) << r.err;
}

class AutoInstallGit : public GitPrereq {
 protected:
  AutoInstallGit() {
    sink_ = core::add_event_sink([this](const std::string& name, const json& payload) {
      // The lock guards the record in case an event is sent from a thread other than the one
      // reading it.
      std::lock_guard lock(mu_);
      events_.push_back({name, payload});
    });
  }
  ~AutoInstallGit() override { core::remove_event_sink(sink_); }

  // Hands over the recorded lines in order and empties the record, so a later call returns only
  // newer ones. Any event other than `upgrade-log` fails the test here.
  std::vector<std::string> log_lines() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) {
      EXPECT_EQ(name, "upgrade-log");
      out.push_back(payload.get<std::string>());
    }
    events_.clear();
    return out;
  }

  // A search path with the fake installer on it.
  void installer_on_path() {
    const fs::path bin = env_.root().path() / "fake-bin";
    fs::create_directories(bin);
    fs::create_symlink(service_testing::kFakes / "xcode-select", bin / "xcode-select");
    // The fake's directory comes first, so it is found ahead of a real `xcode-select` further
    // along the path.
    env_.set("PATH", bin.string() + ":" + env_.parent_path());
  }

  int sink_ = 0;
  std::mutex mu_;
  std::vector<std::pair<std::string, json>> events_;
  // Saves both variables before a test changes them with plain `::setenv`.
  testing_support::SavedEnv fake_env_{"FAKE_XCODE_SELECT_EXIT", "FAKE_XCODE_SELECT_LOG"};
};

// Logged before the outcome is known, so success, failure and a missing installer all begin with
// these two lines.
const std::vector<std::string> kFirstTwo = {"正在尝试自动安装 Git...", "尝试通过 xcode-select 安装 Git..."};

TEST_F(AutoInstallGit, InstallerStarted) {
  installer_on_path();
  const fs::path log = env_.root().path() / "xcode-select.log";
  ::setenv("FAKE_XCODE_SELECT_LOG", log.c_str(), 1);
  EXPECT_EQ(service_testing::ok("auto_install_git"), "已触发 xcode-select 安装，请在弹窗中确认");
  auto expected = kFirstTwo;
  // The third line belongs to success alone; the two failing tests expect the log to stop after
  // `kFirstTwo`.
  expected.push_back("Git 安装已触发，请在弹出的窗口中确认安装。");
  EXPECT_EQ(log_lines(), expected);
  // Comparing the whole file shows that the installer ran exactly once, with `--install` as its
  // only argument.
  EXPECT_EQ(service_testing::slurp(log), "{\"argv\":[\"--install\"]}\n");
}

TEST_F(AutoInstallGit, InstallerFails) {
  installer_on_path();
  ::setenv("FAKE_XCODE_SELECT_EXIT", "1", 1);
  // A non-zero exit gives a fixed text naming manual alternatives, unlike the installer that
  // cannot be started, whose message carries a variable reason.
  EXPECT_EQ(service_testing::error("auto_install_git"),
            "xcode-select 安装失败，请手动安装 Xcode Command Line Tools 或 brew install git");
  EXPECT_EQ(log_lines(), kFirstTwo);
}

TEST_F(AutoInstallGit, NoInstallerOnThePath) {
  // `installer_on_path()` is deliberately not called, so the search path stays as the fixture made
  // it.
  const std::string err = service_testing::error("auto_install_git");
  EXPECT_TRUE(err.starts_with("xcode-select 不可用: ")) << err;
  // The reason after the prefix depends on the system, so the test only requires that there is
  // one.
  EXPECT_GT(err.size(), std::string("xcode-select 不可用: ").size());
  EXPECT_EQ(log_lines(), kFirstTwo);
}

}  // namespace
