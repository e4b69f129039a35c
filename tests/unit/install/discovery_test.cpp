/*
 * Checks how an installed program is found, versioned, classified by edition and listed, by
 * building small file trees and comparing what the discovery functions return. A test lays out
 * files, links, settings and canned program answers through an InstallEnv, then calls a function
 * in commands. The functions take no environment argument, so arranging must come before the call.
 * Some tables build a separate folder or environment for each case, while the local version table
 * changes one environment step by step and depends on its order.
 */
#include "commands/install/discovery.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/unit/install/install_env.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using install_testing::InstallEnv;

// Package names as they appear below node_modules. The second is scoped, so appending it to a path
// adds two folder levels.
constexpr const char* kOfficial = "openclaw";
constexpr const char* kChinese = "@ostrevane/marbrelin";

class Discovery : public ::testing::Test {
 protected:
  // The test body does not run when this skips. The two folders are checked at their real
  // location, not below the environment's own root, so a program installed there could be found in
  // place of the fake one. The error_code overload keeps an unreadable folder from throwing.
  void SetUp() override {
    for (const char* dir : {"/usr/bin", "/bin"}) {
      std::error_code ec;
      if (fs::exists(fs::path(dir) / "openclaw", ec)) GTEST_SKIP() << dir << "/openclaw is installed on this machine";
    }
  }
  // Scratch paths below the home folder, kept under "t" so they do not mix with folders that
  // discovery searches by itself, such as .openclaw-bin.
  fs::path at(const fs::path& rel) const { return env_.home() / "t" / rel; }

  // GoogleTest builds a new fixture object for each test, so files and answers arranged in one
  // test do not reach the next.
  InstallEnv env_;
};

// ---- versions read from the files beside a program ------------------------------------------------

TEST_F(Discovery, ReadsTheVersionBesideAProgramFromTheFirstSourceThatHasOne) {
  // No case creates the program itself: the version is worked out from the program's path and the
  // files around it.
  struct Case {
    const char* name;
    const char* program;  // below the case folder
    std::function<void(const fs::path& root)> files;
    std::optional<std::string> version;
  };
  InstallEnv& e = env_;
  auto pkg = [&](const fs::path& dir, const char* v) { e.package_json(dir, v); };
  const Case cases[] = {
      {"first non-blank VERSION line wins, CRLF lines", "bin/openclaw",
       [&](const fs::path& r) {
         // The second line's value is only blanks, so it is passed over; the third is trimmed to
         // 2026.4.12, without its carriage return. The later 9 and the package.json with 1.0.0
         // must both lose.
         e.write(r / "bin/VERSION", "name=x\r\nopenclaw_version=  \t\r\nopenclaw_version= 2026.4.12 \r\nopenclaw_version=9\r\n");
         pkg(r / "bin", "1.0.0");
       },
       "2026.4.12"},
      {"VERSION without a usable line falls through to package.json", "bin/openclaw",
       [&](const fs::path& r) {
         // An empty value does not count, and neither does a line whose key is just "version", so
         // the 3 must not be returned.
         e.write(r / "bin/VERSION", "openclaw_version=\nversion=3\n");
         pkg(r / "bin", "2026.4.11");
       },
       "2026.4.11"},
      {"package.json without a text version falls through to node_modules", "bin/openclaw",
       [&](const fs::path& r) {
         // The version here is a JSON number, not a string, so the search has to go on instead of
         // failing or returning "2026".
         e.write(r / "bin/package.json", R"({"version": 2026})");
         pkg(r / "bin/node_modules" / kOfficial, "2026.4.10");
       },
       "2026.4.10"},
      {"package.json that is not JSON falls through", "bin/openclaw",
       [&](const fs::path& r) {
         e.write(r / "bin/package.json", "{oops");
         pkg(r / "bin/node_modules" / kChinese, "2026.4.9-zh.1");
       },
       "2026.4.9-zh.1"},
      {"an unclassified program prefers the official package", "bin/openclaw",
       [&](const fs::path& r) {
         // Both packages sit in the same folder, so only the preference between editions decides.
         // The cases below keep this pair and change the program's path, which turns the
         // preference round.
         pkg(r / "bin/node_modules" / kChinese, "2026.4.1-zh.1");
         pkg(r / "bin/node_modules" / kOfficial, "2026.4.2");
       },
       "2026.4.2"},
      {"a standalone program prefers the Chinese package", "opt/openclaw/openclaw",
       [&](const fs::path& r) {
         pkg(r / "opt/openclaw/node_modules" / kOfficial, "2026.4.2");
         pkg(r / "opt/openclaw/node_modules" / kChinese, "2026.4.1-zh.1");
       },
       "2026.4.1-zh.1"},
      {"a Chinese-edition program prefers the Chinese package", "marbrelin-cli/openclaw",
       [&](const fs::path& r) {
         pkg(r / "marbrelin-cli/node_modules" / kOfficial, "2026.4.2");
         pkg(r / "marbrelin-cli/node_modules" / kChinese, "2026.4.1-zh.1");
       },
       "2026.4.1-zh.1"},
      {"the program's own folder before the folder above", "bin/openclaw",
       [&](const fs::path& r) {
         // Nearness outranks edition: the preferred official package is one folder up, yet the
         // other package wins because it is in the program's own folder.
         pkg(r / "node_modules" / kOfficial, "2026.4.2");
         pkg(r / "bin/node_modules" / kChinese, "2026.4.1-zh.1");
       },
       "2026.4.1-zh.1"},
      {"the folder above, official first", "bin/openclaw",
       [&](const fs::path& r) {
         pkg(r / "node_modules" / kChinese, "2026.4.1-zh.1");
         pkg(r / "node_modules" / kOfficial, "2026.4.3");
       },
       "2026.4.3"},
      {"nothing anywhere", "bin/openclaw", [&](const fs::path& r) { e.write(r / "bin/VERSION", "openclaw_version=\n"); },
       std::nullopt},
  };
  // Each case gets its own root, case0, case1 and so on, so files left by one case cannot supply a
  // version to another.
  int n = 0;
  for (const auto& c : cases) {
    const fs::path root = at("case" + std::to_string(n++));
    c.files(root);
    EXPECT_EQ(commands::read_version_from_installation(root / c.program), c.version) << c.name;
  }
  // The parent of "/" is "/" again, so this covers a path with no folder above it.
  EXPECT_EQ(commands::read_version_from_installation(fs::path("/")), std::nullopt);
}

// The link's relative target is resolved from the link's folder, giving pkg/openclaw. The missing
// path cannot be resolved, so it comes back unchanged, with its ".." still in place. Two spellings
// of one missing file therefore keep different identities.
TEST_F(Discovery, IdentityIsTheCanonicalPathOrTheTextItself) {
  const fs::path real = env_.fake_program(at("pkg/openclaw"));
  const fs::path via = env_.link(at("bin/openclaw"), "../pkg/./openclaw");
  EXPECT_EQ(commands::scan_cli_identity(via), fs::canonical(real).string());
  EXPECT_EQ(commands::scan_cli_identity(at("missing/../openclaw")), at("missing/../openclaw").string());
}

// ---- the installed version ---------------------------------------------------------------------------

// Every source present but those a case removes: each case proves the one source that should win.
TEST_F(Discovery, LocalVersionComesFromTheFirstSourceInOrder) {
  // The active program: a link on the search path to a copy of the fake in a package folder.
  const fs::path pkg = at("lib/node_modules/pkg");
  const fs::path real = env_.fake_program(pkg / "cli/openclaw");
  env_.link(env_.user_bin() / "openclaw", real);
  env_.version("2026.4.1");  // what `openclaw --version` prints, the last source

  // The cases share one environment and build on each other: a step usually removes the source
  // that won before and exposes the next. Reordering them, or running one alone, changes what it
  // proves.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* version;
  };
  const Case cases[] = {
      {"status --json amid noise", [&] { env_.answer("status_--json", "\x1b[32mready\x1b[0m\n{\"runtimeVersion\": \"2026.4.20\"}\n"); },
       "2026.4.20"},
      {"status fails: the active program's canonical folder",
       [&] {
         // The JSON is valid and holds a version, but the exit status 1 rules it out. Two files
         // are then written at once: 2026.4.19 beside the link's target wins now, and 2026.4.18
         // beside the link waits for the next case.
         env_.answer("status_--json", "{\"runtimeVersion\": \"2026.4.20\"}", 1);
         env_.write(pkg / "cli/VERSION", "openclaw_version=2026.4.19\n");
         env_.package_json(env_.user_bin(), "2026.4.18");
       },
       "2026.4.19"},
      {"status without runtimeVersion text: the link's own folder",
       [&] {
         // The answer parses, but runtimeVersion is a number, so it is ignored. With the VERSION
         // file gone, the package.json beside the link is next in line.
         env_.answer("status_--json", "{\"runtimeVersion\": 2026}");
         fs::remove(pkg / "cli/VERSION");
       },
       "2026.4.18"},
      {"then the first standalone folder",
       [&] {
         // Both standalone folders are filled here, so the home one proves its precedence over
         // /opt/openclaw; the next case removes it and leaves 2026.4.16.
         fs::remove(env_.user_bin() / "package.json");
         env_.package_json(env_.home() / ".openclaw-bin", "2026.4.17");
         env_.package_json(env_.sys("/opt/openclaw"), "2026.4.16");
       },
       "2026.4.17"},
      {"then the second", [&] { fs::remove(env_.home() / ".openclaw-bin/package.json"); }, "2026.4.16"},
      {"then the package the Homebrew link points into",
       [&] {
         fs::remove(env_.sys("/opt/openclaw/package.json"));
         // Not executable, so the program run by name is still the active one.
         env_.write(env_.sys("/opt/homebrew/lib/node_modules/openclaw/openclaw.mjs"), "");
         // This package.json lies beside the link's target, not beside the link, so it is found
         // only by following the link.
         env_.package_json(env_.sys("/opt/homebrew/lib/node_modules/openclaw"), "2026.4.15");
         env_.link(env_.sys("/opt/homebrew/bin/openclaw"), "../lib/node_modules/openclaw/openclaw.mjs");
         // Names the user link as the active program explicitly, now that a second openclaw exists
         // in the Homebrew folder.
         env_.settings({{"openclawCliPath", (env_.user_bin() / "openclaw").string()}});
       },
       "2026.4.15"},
      {"last, openclaw --version",
       [&] { fs::remove(env_.sys("/opt/homebrew/lib/node_modules/openclaw/package.json")); }, "2026.4.1"},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(commands::get_local_version(), std::optional<std::string>(c.version)) << c.name;
  }
}

TEST_F(Discovery, VersionFlagOutputForms) {
  env_.fake_program(env_.user_bin() / "openclaw");
  // A failing status command and no version files leave the output of --version as the only
  // source.
  env_.answer("status_--json", "", 1);
  struct Case {
    const char* printed;
    // The version is picked out from among the words printed, and a no-break space separates words
    // just as a tab does. A leading "v" makes the word unusable, so "v2026.4.12" gives no version,
    // not 2026.4.12.
    std::optional<std::string> version;
  } cases[] = {
      {"2026.4.12", "2026.4.12"},
      {"OpenClaw 2026.4.14 (5f3e2a1)", "2026.4.14"},
      {"  openclaw\tversion\u00a02026.4.12-zh.1  ", "2026.4.12-zh.1"},
      {"v2026.4.12", std::nullopt},
      {"OpenClaw (dev build)", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    env_.version(c.printed);
    EXPECT_EQ(commands::get_local_version(), c.version) << '"' << c.printed << '"';
  }
  // The exit status of --version is not looked at.
  env_.answer("--version", "2026.4.13\n", 3);
  EXPECT_EQ(commands::get_local_version(), std::optional<std::string>("2026.4.13"));
}

TEST_F(Discovery, AHangingProgramCountsAsNoAnswer) {
  // Shortens the waits so that hanging commands are given up quickly. The 10s limits below leave
  // room for a slow machine yet stay well under the 30s sleep, so waiting for the sleeper to
  // finish would fail the test.
  commands::set_discovery_timeouts_for_tests(300ms);
  env_.fake_program(env_.user_bin() / "openclaw");
  // The sleeper is a grandchild: only killing the process group ends the wait.
  env_.answer_script("status_--json", "sleep 30\n");
  env_.answer_script("--version", "sleep 30\n");
  env_.package_json(env_.home() / ".openclaw-bin", "2026.4.17");

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(commands::get_local_version(), std::optional<std::string>("2026.4.17"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // With the file source gone, both commands are tried and both hang; the result must be no
  // version, still within the limit.
  fs::remove(env_.home() / ".openclaw-bin/package.json");
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(commands::get_local_version(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(Discovery, ActiveCliVersionTriesTheCanonicalPathFirst) {
  EXPECT_EQ(commands::try_active_cli_version(), std::nullopt);  // nothing resolvable

  const fs::path real = env_.fake_program(at("real/bin/openclaw"));
  env_.link(env_.user_bin() / "openclaw", real);
  env_.package_json(env_.user_bin(), "2026.4.2");
  // The target's folder has no version yet, so the link's folder supplies 2026.4.2. Once the
  // target's folder has one, it wins although the link's file is still there.
  EXPECT_EQ(commands::try_active_cli_version(), std::optional<std::string>("2026.4.2"));
  env_.package_json(real.parent_path(), "2026.4.3");
  EXPECT_EQ(commands::try_active_cli_version(), std::optional<std::string>("2026.4.3"));
}

// ---- the installed edition --------------------------------------------------------------------------

TEST_F(Discovery, InstalledEdition) {
  struct Case {
    const char* name;
    std::function<void()> arrange;  // on a fresh machine each time
    const char* edition;
  };
  // The lambdas capture this pointer by reference, so it must be set to the current case's
  // environment before arrange runs.
  InstallEnv* e = nullptr;
  auto active = [&](const fs::path& path) {
    e->write(path, "");
    e->settings({{"openclawCliPath", path.string()}});
  };
  const Case cases[] = {
      {"nothing anywhere", [] {}, "unknown"},
      {"active program in an npm package folder", [&] { active(e->home() / "lib/node_modules/openclaw/openclaw.mjs"); },
       "official"},
      {"active program of the Chinese package", [&] { active(e->home() / "lib/node_modules/@ostrevane/marbrelin/x.mjs"); },
       "chinese"},
      {"active link whose target is the Chinese package",
       [&] {
         e->write(e->home() / "lib/node_modules/@ostrevane/marbrelin/x.mjs", "");
         e->link(e->home() / "bin/openclaw", "../lib/node_modules/@ostrevane/marbrelin/x.mjs");
         e->settings({{"openclawCliPath", (e->home() / "bin/openclaw").string()}});
       },
       "chinese"},
      {"an active Homebrew link is official whatever it points into",
       [&] {
         // The target path contains the Chinese package, but the link exists and resolves, so its
         // Homebrew location decides. In the next case the target is missing, and the text of the
         // link decides instead.
         e->write(e->sys("/opt/homebrew/lib/node_modules/@ostrevane/marbrelin/x.mjs"), "");
         e->link(e->sys("/opt/homebrew/bin/openclaw"), "../lib/node_modules/@ostrevane/marbrelin/x.mjs");
       },
       "official"},
      {"a broken Homebrew link into the Chinese package",
       [&] { e->link(e->sys("/opt/homebrew/bin/openclaw"), "/gone/@ostrevane/marbrelin/x.mjs"); }, "chinese"},
      {"a broken /usr/local link into the Chinese package",
       [&] { e->link(e->sys("/usr/local/bin/openclaw"), "/gone/marbrelin/x.mjs"); }, "chinese"},
      {"a broken link elsewhere", [&] { e->link(e->sys("/usr/local/bin/openclaw"), "/gone/openclaw/x.mjs"); }, "unknown"},
      {"a folder named openclaw in the home standalone folder",
       [&] { fs::create_directories(e->home() / ".openclaw-bin/openclaw"); }, "chinese"},
      {"a program in the system standalone folder", [&] { e->write(e->sys("/opt/openclaw/openclaw"), ""); }, "chinese"},
  };
  for (const auto& c : cases) {
    InstallEnv fresh;
    e = &fresh;
    c.arrange();
    EXPECT_EQ(commands::detect_installed_source(), c.edition) << c.name;
  }
}

// ---- every installation ------------------------------------------------------------------------------

TEST_F(Discovery, OneEntryPerProgramActiveFirstThenBySourceAndPath) {
  const fs::path standalone_home = env_.write(env_.home() / ".openclaw-bin/openclaw", "");
  const fs::path standalone_sys = env_.write(env_.sys("/opt/openclaw/openclaw"), "");
  env_.write(env_.sys("/opt/openclaw/VERSION"), "openclaw_version=2026.4.12-zh.1\n");
  const fs::path real = env_.fake_program(at("pkg/openclaw"));
  const fs::path brew = env_.link(env_.sys("/opt/homebrew/bin/openclaw"), real);
  // The link is made before its target, which the next line writes; both must exist before the
  // scan, since a broken link is not listed.
  const fs::path local = env_.link(env_.sys("/usr/local/bin/openclaw"), at("other/openclaw"));
  env_.write(at("other/openclaw"), "");
  // The active program is the Homebrew link's file, reached through another link.
  const fs::path active = env_.link(env_.user_bin() / "openclaw", brew);

  auto list = commands::scan_all_installations(active.string());
  // Five paths lead to four files: the Homebrew link and the active link both resolve to
  // pkg/openclaw and share one entry.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].path, brew.string());  // the first of the two paths of one file
  EXPECT_TRUE(list[0].active);
  EXPECT_EQ(list[0].source, "npm-global");
  EXPECT_EQ(list[1].path, local.string());
  EXPECT_EQ(list[1].source, "npm-global");
  EXPECT_FALSE(list[1].active);
  EXPECT_EQ(list[2].path, standalone_sys.string());
  EXPECT_EQ(list[2].source, "standalone");
  EXPECT_EQ(list[2].version, std::optional<std::string>("2026.4.12-zh.1"));
  EXPECT_EQ(list[3].path, standalone_home.string());
  EXPECT_EQ(list[3].source, "unknown");  // the hidden folder has no "/" before "openclaw-bin"

  // Without an active path nothing is active and the order is by source, then path.
  auto passive = commands::scan_all_installations(std::nullopt);
  // The same four files are listed, as the active path added none of its own. The two npm-global
  // entries are ordered by path, /opt/homebrew before /usr/local.
  ASSERT_EQ(passive.size(), 4u);
  EXPECT_EQ(passive[0].path, brew.string());
  EXPECT_FALSE(passive[0].active);
  EXPECT_EQ(passive[1].path, local.string());
}

TEST_F(Discovery, RejectedAndBrokenProgramsAreNotListed) {
  env_.write(env_.sys("/usr/local/bin/openclaw"), "");
  env_.link(env_.home() / ".openclaw-bin/openclaw", "/gone");  // a broken link is no program
  const fs::path bundled = env_.write(env_.home() / ".cherrystudio/bin/openclaw", "");
  // The rejected program is passed in as the active one. It must neither appear nor pass its
  // active mark to the remaining entry.
  auto list = commands::scan_all_installations(bundled.string());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, env_.sys("/usr/local/bin/openclaw").string());
  EXPECT_FALSE(list[0].active);
}

// The given path is kept as it is, marked active and left without a version.
TEST_F(Discovery, AnActivePathThatDoesNotExistIsStillListed) {
  auto list = commands::scan_all_installations(std::string("/nowhere/openclaw"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, "/nowhere/openclaw");
  EXPECT_TRUE(list[0].active);
  EXPECT_EQ(list[0].version, std::nullopt);
}

TEST_F(Discovery, AHomebrewLinkIntoLibNodeModulesHasNoListedVersionButALocalVersion) {
  // The package is not executable here, so no program answers by name: only files count.
  const fs::path pkg = env_.sys("/opt/homebrew/lib/node_modules/openclaw");
  env_.write(pkg / "openclaw.mjs", "");
  env_.package_json(pkg, "2026.4.12");
  const fs::path brew = env_.link(env_.sys("/opt/homebrew/bin/openclaw"), "../lib/node_modules/openclaw/openclaw.mjs");

  auto list = commands::scan_all_installations(brew.string());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].active);
  // The scan looks beside the link and in the folder above, and lib/node_modules is in neither.
  // The local version follows the link to the package folder and finds 2026.4.12 there.
  EXPECT_EQ(list[0].version, std::nullopt);
  EXPECT_EQ(commands::get_local_version(), std::optional<std::string>("2026.4.12"));
}

}  // namespace
