/*
 * Checks how the panel finds its directories and settings on disk, brings files from older layouts
 * into place and reads the gateway port. The environment gives a base directory, the runtime
 * directory lies two levels below it, and the settings file there can point openclaw_dir()
 * elsewhere, which in turn decides which openclaw.json supplies the port. The directory choices
 * and the port are cached in the process, so a test that needs a new answer has to clear or age
 * the cache first. The fixture paths mirror that chain, and tests write files below the temporary
 * home before the call that reads them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "tests/unit/support/file_checks.hpp"
#include "tests/unit/support/panel_env.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::PanelEnv;
using testing_support::ScopedEnv;
using testing_support::StderrCapture;
using testing_support::TempDir;
using testing_support::slurp;

// lstat reports on a symbolic link itself instead of its target. The function returns a value, so
// it cannot use ASSERT; on failure it records the error and hands back a zeroed struct.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Members are initialised in declaration order and each path is built from the one above it, so
// env_ has to stay first and the paths have to keep their order. The same name is used for the
// profile and the runtime directory, which makes the settings path
// d_/tavlin-zazezedez/tavlin-zazezedez/brisvonta.json.
class Dirs : public ::testing::Test {
 protected:
  PanelEnv env_;
  fs::path d_ = env_.dot_openclaw();                      // the environment-only directory
  fs::path profile_ = d_ / "tavlin-zazezedez";
  fs::path runtime_ = profile_ / "tavlin-zazezedez";
  fs::path settings_ = runtime_ / "brisvonta.json";
  const TempDir& home() const { return env_.home; }
};

// ---- the environment-only directory ----------------------------------------------------------

TEST_F(Dirs, EnvironmentVariablesInOrder) {
  const fs::path dir = home().path() / "oc";
  fs::create_directories(dir);
  const fs::path other = home().path() / "other";
  fs::create_directories(other);
  const fs::path file = home().write("plain-file", "x");
  const fs::path with_blank = home().path() / "blank ";
  // The variables of a case are set together. OPENCLAW_DIR is tried before CLAWDBOT_DIR, a value
  // that names no existing entry is passed over for the next variable, and d_ is the answer when
  // none is left. Existence is the whole test, so a regular file is accepted as well.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> vars;
    fs::path expected;
  } cases[] = {
      {"nothing set", {}, d_},
      {"three blanks", {{"OPENCLAW_DIR", "   "}}, d_},
      {"empty", {{"OPENCLAW_DIR", ""}}, d_},
      {"missing path", {{"OPENCLAW_DIR", (home().path() / "nope").string()}}, d_},
      {"existing dir", {{"OPENCLAW_DIR", dir.string()}}, dir},
      {"regular file counts", {{"OPENCLAW_DIR", file.string()}}, file},
      {"trailing blank, no such entry", {{"OPENCLAW_DIR", dir.string() + " "}}, d_},
      {"not valid UTF-8", {{"OPENCLAW_DIR", (home().path() / "\xFF").string()}}, d_},
      {"OPENCLAW_DIR wins", {{"OPENCLAW_DIR", dir.string()}, {"CLAWDBOT_DIR", other.string()}}, dir},
      {"falls through to MOLTBOT_DIR",
       {{"CLAWDBOT_DIR", (home().path() / "nope").string()}, {"MOLTBOT_DIR", other.string()}},
       other},
  };
  // This directory must exist, otherwise the "not valid UTF-8" case would pass merely because the
  // path is missing.
  fs::create_directories(home().path() / "\xFF");
  for (const auto& c : cases) {
    // The guards live until the end of the iteration, so the variables of one case do not reach
    // the next. Holding them by pointer lets the vector grow without moving the guards.
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& [name, value] : c.vars) set.push_back(std::make_unique<ScopedEnv>(name, value));
    EXPECT_EQ(commands::default_openclaw_dir(), c.expected) << c.what;
  }
  // A path whose name really ends in a blank is taken, untrimmed.
  fs::create_directories(with_blank);
  ScopedEnv e("OPENCLAW_DIR", with_blank.string());
  EXPECT_EQ(commands::default_openclaw_dir(), with_blank);
}

TEST_F(Dirs, DeprecatedVariableWarnsAtEveryResolution) {
  const fs::path dir = home().path() / "legacy-dir";
  fs::create_directories(dir);
  for (const char* var : {"CLAWDBOT_DIR", "MOLTBOT_DIR"}) {
    ScopedEnv e(var, dir.string());
    // A new capture for each variable starts with empty text, so the second round does not see the
    // lines of the first.
    StderrCapture capture;
    EXPECT_EQ(commands::default_openclaw_dir(), dir);
    EXPECT_EQ(commands::default_openclaw_dir(), dir);
    const std::string line =
        fmt::format("[Tavlin] 警告: 环境变量 {} 已废弃，请改用 OPENCLAW_DIR，当前值: {}\n", var, dir.string());
    // The whole captured text is compared, so two calls must print exactly two lines. A warning
    // given once per process, or a cached directory, would fail here.
    EXPECT_EQ(capture.text(), line + line) << var;
  }
  // OPENCLAW_DIR itself never warns.
  ScopedEnv e("OPENCLAW_DIR", dir.string());
  StderrCapture capture;
  EXPECT_EQ(commands::default_openclaw_dir(), dir);
  EXPECT_EQ(capture.text(), "");
}

// ---- the OpenClaw directory ------------------------------------------------------------------

TEST_F(Dirs, OpenclawDirSettingCandidates) {
  const fs::path custom = home().path() / "custom";
  const fs::path oldest = home().path() / "oldest";
  fs::create_directories(custom);
  fs::create_directories(oldest);
  const std::string missing = (home().path() / "missing").string();
  // Candidates are tried in order: the runtime file, the file directly in d_, then the
  // environment-only directory. A candidate drops out when its file is broken or no object, or its
  // value is no string, is blank or names a missing path. With a missing path in the runtime file
  // and "oldest" in the other, the answer is "oldest".
  struct Case {
    const char* what;
    std::optional<std::string> runtime_file;  // R/brisvonta.json
    std::optional<std::string> root_file;     // d/brisvonta.json
    fs::path expected;
  } cases[] = {
      {"no settings", std::nullopt, std::nullopt, d_},
      {"runtime setting", json{{"openclawDir", custom.string()}}.dump(), std::nullopt, custom},
      {"runtime setting wins", json{{"openclawDir", custom.string()}}.dump(),
       json{{"openclawDir", oldest.string()}}.dump(), custom},
      {"only the oldest location", "{}", json{{"openclawDir", oldest.string()}}.dump(), oldest},
      {"missing path, then the next candidate", json{{"openclawDir", missing}}.dump(),
       json{{"openclawDir", oldest.string()}}.dump(), oldest},
      {"missing everywhere: environment", json{{"openclawDir", missing}}.dump(), json{{"openclawDir", missing}}.dump(),
       d_},
      {"blank", R"({"openclawDir": "  "})", std::nullopt, d_},
      {"not a string", R"({"openclawDir": 42})", std::nullopt, d_},
      {"broken runtime file", "{\"openclawDir\": ", json{{"openclawDir", oldest.string()}}.dump(), oldest},
      {"array", json::array({custom.string()}).dump(), std::nullopt, d_},
      {"untrimmed only", json{{"openclawDir", custom.string() + " "}}.dump(), std::nullopt, d_},
  };
  for (const auto& c : cases) {
    // Removing d_ takes away both settings files of the previous case. The caches must go too, or
    // the directory found for the first case would answer for the rest.
    fs::remove_all(d_);
    commands::reset_dir_caches_for_tests();
    // write() takes a path relative to the home, hence the conversion from the absolute settings_.
    if (c.runtime_file) home().write(settings_.lexically_relative(home().path()), *c.runtime_file);
    // Each case with this file also has a runtime file. Without one, the layout step could carry
    // this file over, and the value would no longer be read from the old location.
    if (c.root_file) home().write(".openclaw/brisvonta.json", *c.root_file);
    EXPECT_EQ(commands::openclaw_dir(), c.expected) << c.what;
  }
}

TEST_F(Dirs, OpenclawDirIsCachedUntilCleared) {
  const fs::path a = home().path() / "a", b = home().path() / "b";
  // Both targets exist, so neither answer can come from falling back to another candidate.
  fs::create_directories(a);
  fs::create_directories(b);
  home().write(settings_.lexically_relative(home().path()), json{{"openclawDir", a.string()}}.dump());
  EXPECT_EQ(commands::openclaw_dir(), a);
  home().write(settings_.lexically_relative(home().path()), json{{"openclawDir", b.string()}}.dump());
  EXPECT_EQ(commands::openclaw_dir(), a);  // a hand edit is not noticed
  // Clearing drops the remembered directory, and the next call reads the settings again and finds
  // b.
  commands::clear_openclaw_dir_cache();
  EXPECT_EQ(commands::openclaw_dir(), b);
  // The runtime directory stays below the environment-only directory.
  EXPECT_EQ(commands::panel_runtime_dir(), runtime_);
}

// ---- the runtime directory and the layout step --------------------------------------------------

TEST_F(Dirs, FreshLayoutCreatesDirectoriesAndEmptySettings) {
  // Asking for the path is enough to create the layout: the lines below find the directory and the
  // settings without a separate call to ensure_panel_profile_layout().
  EXPECT_EQ(commands::panel_runtime_dir(), runtime_);
  EXPECT_TRUE(fs::is_directory(runtime_));
  EXPECT_EQ(slurp(settings_), "{}");
  // The mask removes the file type bits from st_mode and keeps the permissions, which must allow
  // the owner alone to read and write.
  EXPECT_EQ(stat_of(settings_).st_mode & 07777, 0600u);
  EXPECT_EQ(commands::panel_config_path(), settings_);
  EXPECT_EQ(commands::read_panel_config_value(), json::object());
}

// The older directory is chosen when it holds brisvonta.json and the newer one does not. Having
// both selects the newer one, and instances.json alone does not count as settings.
TEST_F(Dirs, RuntimeDirectorySelection) {
  struct Case {
    const char* what;
    std::vector<const char*> files;  // below the profile directory
    const char* expected;            // runtime directory below the profile directory
  } cases[] = {
      {"nothing", {}, "tavlin-zazezedez"},
      {"older profile only", {"fendrilo/brisvonta.json"}, "fendrilo"},
      {"both", {"fendrilo/brisvonta.json", "tavlin-zazezedez/brisvonta.json"}, "tavlin-zazezedez"},
      {"older profile without settings", {"fendrilo/instances.json"}, "tavlin-zazezedez"},
  };
  for (const auto& c : cases) {
    fs::remove_all(d_);
    // The runtime directory is chosen once, so without this reset the first case would decide the
    // others.
    commands::reset_dir_caches_for_tests();
    for (const char* f : c.files) home().write(fs::path(".openclaw/tavlin-zazezedez") / f, "{}");
    EXPECT_EQ(commands::panel_runtime_dir(), profile_ / c.expected) << c.what;
  }
}

TEST_F(Dirs, RuntimeDirectoryIsChosenOncePerProcess) {
  EXPECT_EQ(commands::panel_runtime_dir(), runtime_);
  const fs::path moved = home().path() / "moved";
  // The new directory exists and would be accepted by a fresh resolution, so the unchanged answer
  // below shows that the first choice was kept.
  fs::create_directories(moved);
  ScopedEnv e("OPENCLAW_DIR", moved.string());
  EXPECT_EQ(commands::panel_runtime_dir(), runtime_);
  EXPECT_EQ(commands::panel_config_path(), settings_);
}

TEST_F(Dirs, CarriesOverTheOldestLayout) {
  // The keys are unsorted and the text is compact, so the result shows whether the settings were
  // copied or rewritten. They arrive sorted and indented by two spaces, while the other files
  // arrive byte for byte.
  home().write(".openclaw/brisvonta.json", R"({"b": 1, "a": {"d": 2, "c": 3}})");
  const fs::path nodes = home().write(".openclaw/docker-nodes.json", "[1,2]\n");
  ::chmod(nodes.c_str(), 0640);
  // Text that is no JSON shows that this file is copied without being parsed.
  home().write(".openclaw/instances.json", "not even json");
  home().write(".openclaw/brisvonta/extra.txt", "extra");
  // The length is given because the content starts with a zero byte; built from the literal alone,
  // the string would be empty.
  home().write(".openclaw/brisvonta/sub/deep/file.bin", std::string("\0\1\2", 3));
  // Existing destinations are neither overwritten nor merged into.
  home().write(".openclaw/brisvonta/kept.txt", "legacy");
  home().write(".openclaw/brisvonta/existing/new.txt", "legacy");
  // This creates the runtime directory but no settings in it, so the carry-over still has to run
  // and meet a file that is already there.
  home().write(runtime_.lexically_relative(home().path()) / "kept.txt", "mine");
  // An existing directory counts as a finished destination. Nothing is copied into it, which is
  // why existing/new.txt stays behind.
  fs::create_directories(runtime_ / "existing");

  EXPECT_EQ(commands::ensure_panel_profile_layout(), std::nullopt);
  EXPECT_EQ(slurp(settings_), "{\n  \"a\": {\n    \"c\": 3,\n    \"d\": 2\n  },\n  \"b\": 1\n}");
  EXPECT_EQ(slurp(runtime_ / "docker-nodes.json"), "[1,2]\n");
  EXPECT_EQ(stat_of(runtime_ / "docker-nodes.json").st_mode & 07777, 0640u);
  EXPECT_EQ(slurp(runtime_ / "instances.json"), "not even json");
  EXPECT_EQ(slurp(runtime_ / "extra.txt"), "extra");
  EXPECT_EQ(slurp(runtime_ / "sub/deep/file.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(slurp(runtime_ / "kept.txt"), "mine");
  EXPECT_FALSE(fs::exists(runtime_ / "existing/new.txt"));
  // The sources stay where they were.
  EXPECT_TRUE(fs::exists(d_ / "brisvonta.json"));
}

TEST_F(Dirs, NoCarryOverOnceTheRuntimeSettingsExist) {
  // The presence of this file stops the carry-over, even with "{}" as its content. The other old
  // files are then left alone too, although their destinations are free.
  home().write(settings_.lexically_relative(home().path()), "{}");
  home().write(".openclaw/brisvonta.json", R"({"old": true})");
  home().write(".openclaw/instances.json", "[]");
  home().write(".openclaw/brisvonta/extra.txt", "extra");
  EXPECT_EQ(commands::ensure_panel_profile_layout(), std::nullopt);
  EXPECT_EQ(slurp(settings_), "{}");
  EXPECT_FALSE(fs::exists(runtime_ / "instances.json"));
  EXPECT_FALSE(fs::exists(runtime_ / "extra.txt"));
}

TEST_F(Dirs, CarryOverPrefersTheOlderProfile) {
  // The runtime directory was chosen while its settings existed; they are gone now.
  home().write(settings_.lexically_relative(home().path()), "{}");
  // This call fixes the choice. Made after the fendrilo settings were written and settings_
  // removed, it would pick the fendrilo directory as the runtime directory, and there would be
  // nothing to carry over.
  EXPECT_EQ(commands::panel_runtime_dir(), runtime_);
  // With its settings gone, the runtime directory is again due for a carry-over.
  fs::remove(settings_);
  home().write(".openclaw/tavlin-zazezedez/fendrilo/brisvonta.json", R"({"from":"profile"})");
  home().write(".openclaw/tavlin-zazezedez/fendrilo/instances.json", "profile");
  home().write(".openclaw/brisvonta.json", R"({"from":"root"})");
  home().write(".openclaw/instances.json", "root");
  EXPECT_EQ(commands::ensure_panel_profile_layout(), std::nullopt);
  // Both sources hold settings and an instances file with different content, so the text shows
  // which source won for each.
  EXPECT_EQ(slurp(settings_), "{\n  \"from\": \"profile\"\n}");
  EXPECT_EQ(slurp(runtime_ / "instances.json"), "profile");
}

// Settings that parse are brought to one form: sorted keys, two-space indentation and no final
// line break. A file that cannot be parsed is left as it is, and this is not reported as an error.
TEST_F(Dirs, CanonicalRewriteOnlyWhenTheBytesDiffer) {
  const std::string canonical = "{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}";
  struct Case {
    const char* what;
    std::string content;
    bool rewritten;
    std::string after;
  } cases[] = {
      {"canonical", canonical, false, canonical},
      {"final line break", canonical + "\n", true, canonical},
      {"four-space indentation", "{\n    \"a\": 1,\n    \"b\": [\n        true\n    ]\n}", true, canonical},
      {"key order", R"({"b":[true],"a":1})", true, canonical},
      {"an array", "[1,2]", true, "[\n  1,\n  2\n]"},
      {"broken", "{\"a\": 1,", false, "{\"a\": 1,"},
      {"not UTF-8", "{\"a\": \"\xFF\"}", false, "{\"a\": \"\xFF\"}"},
  };
  for (const auto& c : cases) {
    const fs::path p = home().write(settings_.lexically_relative(home().path()), c.content);
    ::chmod(p.c_str(), 0640);
    // The inode is taken after the test's own write. A rewrite puts a new file in place of the old
    // one, so a changed number means rewritten and an equal one means untouched, which the content
    // alone could not show for the canonical case.
    const ino_t before = stat_of(settings_).st_ino;
    EXPECT_EQ(commands::ensure_panel_profile_layout(), std::nullopt) << c.what;
    EXPECT_EQ(slurp(settings_), c.after) << c.what;
    EXPECT_EQ(stat_of(settings_).st_ino != before, c.rewritten) << c.what;
    EXPECT_EQ(stat_of(settings_).st_mode & 07777, 0640u) << c.what;  // the mode is kept
  }
}

TEST_F(Dirs, SettingsReaderSeesWhatTheFileHolds) {
  struct Case {
    const char* what;
    std::string content;
    // Empty when the content is not valid JSON or not valid UTF-8. Otherwise it is whatever the
    // file holds; the reader does not insist on an object.
    std::optional<json> expected;
  } cases[] = {
      {"object", R"({"nodePath": "/x"})", json{{"nodePath", "/x"}}},
      {"array", "[1, 2]", json::array({1, 2})},
      {"bare number", "7", json(7)},
      {"not JSON", "{nope", std::nullopt},
      {"not UTF-8", "\"\xC3\x28\"", std::nullopt},
  };
  for (const auto& c : cases) {
    home().write(settings_.lexically_relative(home().path()), c.content);
    EXPECT_EQ(commands::read_panel_config_value(), c.expected) << c.what;
    if (!c.expected) {
      EXPECT_EQ(slurp(settings_), c.content) << c.what;  // a broken file keeps its bytes
    }
  }
}

TEST_F(Dirs, LayoutFailuresAreReportedButPathsStillReturned) {
  // The profile directory cannot be created below a regular file.
  const fs::path file = home().write("a-file", "x");
  {
    // A regular file is accepted as OPENCLAW_DIR, so the trouble first shows when a directory has
    // to be created below it.
    ScopedEnv e("OPENCLAW_DIR", file.string());
    commands::reset_dir_caches_for_tests();
    auto err = commands::ensure_panel_profile_layout();
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->starts_with("创建 profile 目录失败: ")) << *err;
    // The paths are still put together by name, although nothing can exist below a regular file.
    // Callers that need a usable directory must look at the error from the layout step.
    EXPECT_EQ(commands::panel_runtime_dir(), file / "tavlin-zazezedez" / "tavlin-zazezedez");
    EXPECT_EQ(commands::panel_config_path(), file / "tavlin-zazezedez" / "tavlin-zazezedez" / "brisvonta.json");
    EXPECT_EQ(commands::read_panel_config_value(), std::nullopt);
  }
  // The runtime directory's place is taken by a file.
  commands::reset_dir_caches_for_tests();
  // The variable is gone with its scope, so the base is d_ again. Here the profile directory can
  // exist and the level below it is blocked, which gives the second message instead of the first.
  home().write(".openclaw/tavlin-zazezedez/tavlin-zazezedez", "x");
  auto err = commands::ensure_panel_profile_layout();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->starts_with("创建运行时目录失败: ")) << *err;
}

// ---- the legacy profile move ------------------------------------------------------------------

TEST_F(Dirs, LegacyMoveAtFirstStart) {
  // Both levels carry the old name. The move renames the outer one alone, so
  // .openclaw/fendrilo/fendrilo becomes .openclaw/tavlin-zazezedez/fendrilo, and the runtime
  // selection then finds the settings in the inner directory.
  home().write(".openclaw/fendrilo/fendrilo/brisvonta.json", R"({"kept": 1})");
  StderrCapture capture;
  // The move has to come before the runtime directory is asked for. That call creates the profile
  // directory, and an existing profile directory stops the move.
  EXPECT_EQ(commands::migrate_legacy_profile_dir(), std::nullopt);
  EXPECT_EQ(capture.text(), fmt::format("[migration] renamed {} -> {}\n", (d_ / "fendrilo").string(), profile_.string()));
  EXPECT_FALSE(fs::exists(d_ / "fendrilo"));
  EXPECT_EQ(commands::panel_runtime_dir(), profile_ / "fendrilo");
  EXPECT_EQ(commands::read_panel_config_value(), (json{{"kept", 1}}));
}

TEST_F(Dirs, LegacyMoveDoesNothingWhenNotNeeded) {
  {
    StderrCapture capture;  // neither present
    EXPECT_EQ(commands::migrate_legacy_profile_dir(), std::nullopt);
    EXPECT_EQ(capture.text(), "");
  }
  // With both directories present nothing is moved or merged, and no message is printed.
  home().write(".openclaw/fendrilo/x", "old");
  home().write(".openclaw/tavlin-zazezedez/y", "new");
  StderrCapture capture;
  EXPECT_EQ(commands::migrate_legacy_profile_dir(), std::nullopt);
  EXPECT_EQ(capture.text(), "");
  EXPECT_TRUE(fs::exists(d_ / "fendrilo/x"));
}

TEST_F(Dirs, LegacyMoveFailureIsReported) {
  home().write(".openclaw/fendrilo/x", "old");
  // A dangling link is no entry to the existence test, but the rename cannot replace it by a directory.
  fs::create_symlink(home().path() / "nowhere", profile_);
  StderrCapture capture;
  auto err = commands::migrate_legacy_profile_dir();
  ASSERT_TRUE(err);
  // The returned error is the same text as the reason in the printed line, so the two are compared
  // through *err.
  EXPECT_EQ(capture.text(),
            fmt::format("[migration] rename failed ({}), skipping; app will use fresh {}\n", *err, profile_.string()));
  EXPECT_TRUE(fs::exists(d_ / "fendrilo/x"));
}

// ---- the gateway port --------------------------------------------------------------------------

TEST_F(Dirs, GatewayPortFromTheConfiguration) {
  // A whole number that is not negative is brought into the range 1 to 65535: 0 gives 1 and 70000
  // gives 65535. Anything else gives 18789, including -1, which is not raised to 1, and 8080.0,
  // which JSON holds as a fraction although its value is whole.
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::uint16_t port;
  } cases[] = {
      {"8080", R"({"gateway": {"port": 8080}})", 8080},
      {"0 reads as 1", R"({"gateway": {"port": 0}})", 1},
      {"65535", R"({"gateway": {"port": 65535}})", 65535},
      {"70000 caps at 65535", R"({"gateway": {"port": 70000}})", 65535},
      {"negative", R"({"gateway": {"port": -1}})", 18789},
      {"string of digits", R"({"gateway": {"port": "8080"}})", 18789},
      {"fraction", R"({"gateway": {"port": 8080.0}})", 18789},
      {"exponent", R"({"gateway": {"port": 8e3}})", 18789},
      {"no gateway", R"({"other": 1})", 18789},
      {"gateway not an object", R"({"gateway": 8080})", 18789},
      {"byte-order mark", "\xEF\xBB\xBF{\"gateway\": {\"port\": 9090}}", 9090},
      {"broken", R"({"gateway": )", 18789},
      {"missing file", std::nullopt, 18789},
  };
  for (const auto& c : cases) {
    fs::remove(d_ / "openclaw.json");
    if (c.file) home().write(".openclaw/openclaw.json", *c.file);
    // The port of the previous case would still be fresh and would be returned without reading the
    // new file.
    commands::reset_dir_caches_for_tests();
    EXPECT_EQ(commands::gateway_listen_port(), c.port) << c.what;
  }
}

TEST_F(Dirs, GatewayPortIsCachedUntilAged) {
  home().write(".openclaw/openclaw.json", R"({"gateway": {"port": 1111}})");
  EXPECT_EQ(commands::gateway_listen_port(), 1111);  // the first call reads, right after start
  home().write(".openclaw/openclaw.json", R"({"gateway": {"port": 2222}})");
  EXPECT_EQ(commands::gateway_listen_port(), 1111);  // fresh for 5 s
  // Ageing makes the cached port count as expired, so the test need not wait the five seconds.
  commands::age_gateway_port_cache();
  EXPECT_EQ(commands::gateway_listen_port(), 2222);
  fs::remove(d_ / "openclaw.json");
  EXPECT_EQ(commands::gateway_listen_port(), 2222);  // still fresh
  commands::age_gateway_port_cache();
  // Once the cache has expired, a missing file gives the default and not the last port that was
  // read.
  EXPECT_EQ(commands::gateway_listen_port(), 18789);
}

TEST_F(Dirs, GatewayPortFollowsTheOpenclawDirectory) {
  const fs::path custom = home().path() / "custom";
  // Writing this file also creates the directory, which has to exist for the openclawDir setting
  // to be accepted.
  home().write("custom/openclaw.json", R"({"gateway": {"port": 4242}})");
  home().write(settings_.lexically_relative(home().path()), json{{"openclawDir", custom.string()}}.dump());
  EXPECT_EQ(commands::gateway_listen_port(), 4242);
}

TEST(DirsText, TrimsUnicodeWhiteSpace) {
  // White space is cut at both ends, also when it takes several bytes, and blanks inside the text
  // stay. A byte that is not valid UTF-8 passes through unchanged.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xE3\x80\x80 a b \xC2\xA0", "a b"},
      {"\xE2\x80\x83x\xE2\x80\xA9", "x"},
      {"\xE4\xB8\xADx", "\xE4\xB8\xADx"},  // 中 is no space
      {"\xFF", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::trim_ws(c.in), c.out) << c.in;
}

}  // namespace
