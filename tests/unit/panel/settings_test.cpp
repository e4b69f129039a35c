/*
 * Runs the panel's file-backed commands by name and checks their replies together with the bytes
 * and modes left on disk: settings, environment files, MCP configuration, swarm sessions and the
 * npm registry. Each test gets its own temporary home; ok returns a command's value and error its
 * message. Settings commands pass through a layout step that creates the runtime directory and
 * rewrites valid JSON in canonical form, so even a read can change files. The directory chosen by
 * the settings or by OPENCLAW_DIR is cached in the process, so tests that set the variable reset
 * that cache before the next command.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/fs.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/file_checks.hpp"
#include "tests/unit/support/panel_env.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::PanelEnv;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::mode_of;
using testing_support::slurp;

class PanelSettings : public testing_support::CommandTest<json> {
 protected:
  PanelEnv env_;
  // A reference into env_, which therefore has to be declared first; the paths below are computed
  // from env_ in the same order.
  const TempDir& home_ = env_.home;
  // The default directory under the home. It is fixed at construction, so tests that later select
  // another directory can still compare against it.
  fs::path d_ = env_.dot_openclaw();
  fs::path runtime_ = d_ / "tavlin-zazezedez" / "tavlin-zazezedez";
  fs::path settings_ = runtime_ / "brisvonta.json";
};

// ---- panel settings ------------------------------------------------------------------------------

TEST_F(PanelSettings, FreshMachineReadsEmptyAndWritesCanonicalPrivateFile) {
  EXPECT_EQ(ok("read_panel_config"), json::object());
  // The keys are passed out of order so that the next check can show sorting at both levels,
  // two-space indentation and no newline at the end.
  EXPECT_EQ(ok("write_panel_config", {{"config", {{"z", 1}, {"accessPassword", "s3cret"}, {"n", {{"b", 2}, {"a", 1}}}}}}),
            nullptr);
  EXPECT_EQ(slurp(settings_),
            "{\n  \"accessPassword\": \"s3cret\",\n  \"n\": {\n    \"a\": 1,\n    \"b\": 2\n  },\n  \"z\": 1\n}");
  // The file can hold accessPassword, so a newly created one is readable and writable by its owner
  // alone.
  EXPECT_EQ(mode_of(settings_), 0600u);
  EXPECT_EQ(ok("read_panel_config"), (json{{"z", 1}, {"accessPassword", "s3cret"}, {"n", {{"b", 2}, {"a", 1}}}}));
}

TEST_F(PanelSettings, WriteKeepsAnExistingMode) {
  // Creates the settings file, so that chmod has something to act on. The private mode is for new
  // files; a mode already set on the file survives the rewrite.
  ok("read_panel_config");
  ::chmod(settings_.c_str(), 0644);
  ok("write_panel_config", {{"config", {{"engineMode", "hermes"}}}});
  EXPECT_EQ(mode_of(settings_), 0644u);
}

TEST_F(PanelSettings, BrokenSettingsFileKeepsItsBytes) {
  // Bytes that are not UTF-8 fail while reading, before the JSON parser sees them, hence the two
  // different prefixes.
  struct Case {
    const char* what;
    std::string content;
    const char* prefix;
  } cases[] = {
      {"not JSON", "{\"accessPassword\": \"x\",", "解析失败: "},
      {"not UTF-8", "{\"a\": \"\xFF\"}", "读取失败: "},
  };
  for (const auto& c : cases) {
    // TempDir::write takes a path relative to the home, while settings_ is absolute.
    home_.write(settings_.lexically_relative(home_.path()), c.content);
    EXPECT_TRUE(error("read_panel_config").starts_with(c.prefix)) << c.what;
    EXPECT_TRUE(error("save_custom_node_path", {{"nodeDir", "/opt/node/bin"}}).starts_with("读取配置失败: ")) << c.what;
    // Neither the layout step nor the refused save may touch content that cannot be parsed, so a
    // user can still repair it by hand.
    EXPECT_EQ(slurp(settings_), c.content) << c.what;
  }
}

TEST_F(PanelSettings, OpenclawDirChangesWithoutRestart) {
  const fs::path custom = home_.path() / "custom-oc";
  fs::create_directories(custom);
  // The cache is filled before the write.
  EXPECT_EQ(ok("get_openclaw_dir")["path"], d_.string());
  // A successful write has to drop the cached directory; otherwise the next call would still
  // answer with d_.
  ok("write_panel_config", {{"config", {{"openclawDir", custom.string()}, {"other", true}}}});
  json got = ok("get_openclaw_dir");
  EXPECT_EQ(got, (json{{"path", custom.string()},
                       {"resolved", custom.string()},
                       {"default", d_.string()},
                       {"custom", custom.string()},
                       {"isCustom", true},
                       {"panelConfigDisplay", "~/.openclaw/tavlin-zazezedez/tavlin-zazezedez/brisvonta.json"}}));
  EXPECT_EQ(commands::openclaw_dir(), custom);
  // The settings file lives in the runtime directory. If the openclawDir setting moved that
  // directory, the setting would no longer be found where it was written.
  EXPECT_EQ(commands::panel_runtime_dir(), runtime_);  // the runtime directory does not move
}

// The settings file as the login screen names it: the real file, the home written as "~", and the
// full path when the home does not hold it.
TEST_F(PanelSettings, ReportsTheSettingsFileForDisplay) {
  EXPECT_EQ(ok("get_openclaw_dir")["panelConfigDisplay"], "~/.openclaw/tavlin-zazezedez/tavlin-zazezedez/brisvonta.json");
  EXPECT_TRUE(fs::exists(settings_));

  // A second temporary directory next to the home, not below it, so the "~" form cannot apply.
  const TempDir elsewhere;
  const fs::path outside = elsewhere.path() / "oc";
  fs::create_directories(outside);
  ScopedEnv e("OPENCLAW_DIR", outside.string());
  // The directory was cached by the call above, so the variable takes effect only after this
  // reset.
  commands::reset_dir_caches_for_tests();
  // Unlike the openclawDir setting, OPENCLAW_DIR does move the runtime directory, and the settings
  // file with it.
  EXPECT_EQ(ok("get_openclaw_dir")["panelConfigDisplay"],
            (outside / "tavlin-zazezedez" / "tavlin-zazezedez" / "brisvonta.json").string());
}

TEST_F(PanelSettings, CustomDirectoryThatIsNotThere) {
  const fs::path env_dir = home_.path() / "from-env";
  fs::create_directories(env_dir);
  ScopedEnv e("OPENCLAW_DIR", env_dir.string());
  commands::reset_dir_caches_for_tests();
  // A path that does not exist and a blank one are treated alike: the text is reported back as
  // custom, but the directory in use falls back to the one from the environment.
  struct Case {
    json setting;
  } cases[] = {{(home_.path() / "not-there").string()}, {"   "}};
  for (const auto& c : cases) {
    ok("write_panel_config", {{"config", {{"openclawDir", c.setting}}}});
    json got = ok("get_openclaw_dir");
    EXPECT_EQ(got["custom"], c.setting);
    // Says that a setting is present, not that it is in effect: path and resolved still name the
    // environment's directory.
    EXPECT_EQ(got["isCustom"], true);
    EXPECT_EQ(got["path"], env_dir.string());
    EXPECT_EQ(got["resolved"], env_dir.string());
    EXPECT_EQ(got["default"], d_.string());  // the environment is not looked at here
  }
  // A value that is not a string counts as no setting at all, in contrast to the blank string
  // above.
  ok("write_panel_config", {{"config", {{"openclawDir", 5}}}});
  EXPECT_EQ(ok("get_openclaw_dir")["custom"], nullptr);
  EXPECT_EQ(ok("get_openclaw_dir")["isCustom"], false);
}

TEST_F(PanelSettings, WriteRecreatesARemovedRuntimeDirectory) {
  // Sets up the runtime directory once, so the write after the removal shows that it does not rely
  // on that earlier setup.
  ok("read_panel_config");
  fs::remove_all(runtime_);
  ok("write_panel_config", {{"config", {{"k", "v"}}}});
  EXPECT_EQ(slurp(settings_), "{\n  \"k\": \"v\"\n}");
}

TEST_F(PanelSettings, FailedWriteLeavesTheDirectoryCacheAlone) {
  const fs::path a = home_.path() / "a";
  fs::create_directories(a);
  ok("write_panel_config", {{"config", {{"openclawDir", a.string()}}}});
  EXPECT_EQ(commands::openclaw_dir(), a);
  // A hand edit, then a write that cannot serialise: the cached directory stays.
  home_.write(settings_.lexically_relative(home_.path()), json{{"openclawDir", d_.string()}}.dump());
  // A string with an invalid UTF-8 byte makes the JSON serialiser throw, so the command fails
  // before it has anything to write.
  EXPECT_TRUE(error("write_panel_config", {{"config", {{"bad", "\xFF"}}}}).starts_with("序列化失败: "));
  // This tells the two outcomes apart: had the failed write cleared the cache, the hand-edited
  // file would be read again and give d_ instead of a.
  EXPECT_EQ(commands::openclaw_dir(), a);
}

TEST_F(PanelSettings, SaveCustomNodePathKeepsOtherKeys) {
  ok("write_panel_config", {{"config", {{"accessPassword", "pw"}, {"nodePath", "/old"}}}});
  // The spaces are part of the value and must be stored as given, and the access password beside
  // it must survive the update.
  EXPECT_EQ(ok("save_custom_node_path", {{"nodeDir", " /opt/node/bin "}}), nullptr);
  EXPECT_EQ(ok("read_panel_config"), (json{{"accessPassword", "pw"}, {"nodePath", " /opt/node/bin "}}));
  EXPECT_EQ(mode_of(settings_), 0600u);
  // The new directory is first on the search path at once.
  EXPECT_TRUE(commands::enhanced_path().starts_with(" /opt/node/bin")) << commands::enhanced_path();

  // Valid JSON but not an object, so there is no place for the key. The save is refused, yet the
  // layout step has already reformatted the file.
  home_.write(settings_.lexically_relative(home_.path()), "[1]");
  EXPECT_TRUE(error("save_custom_node_path", {{"nodeDir", "/x"}}).starts_with("读取配置失败: "));
  EXPECT_EQ(slurp(settings_), "[\n  1\n]");  // the layout step's canonical form, nothing more
}

// The layout step's canonical rewrite of a hand-edited file races a settings write: the newer
// settings always survive.
TEST_F(PanelSettings, CanonicalRewriteNeverReplacesNewerSettings) {
  ok("read_panel_config");
  for (int i = 0; i < 40; ++i) {
    // Has to be non-canonical, or the layout thread would have nothing to rewrite and there would
    // be no race.
    core::atomic_write(settings_, R"({"round":"old","b":1,  "a":2})");
    std::atomic<bool> go{false};
    std::thread layout([&] {
      // Spins until the flag is set, so that thread start-up time does not let the write finish
      // before the layout passes begin.
      while (!go) {
      }
      for (int k = 0; k < 3; ++k) (void)commands::ensure_panel_profile_layout();
    });
    go = true;
    ok("write_panel_config", {{"config", {{"round", i}}}});
    // Joined before the assertion: a failing ASSERT returns from the test, and destroying a
    // joinable thread ends the process.
    layout.join();
    // Holds for either order of the two threads. Comparing the whole text also catches the old "a"
    // and "b" keys coming back; the doubled braces are fmt's escape for single ones.
    ASSERT_EQ(slurp(settings_), fmt::format("{{\n  \"round\": {}\n}}", i)) << "round " << i;
  }
}

// ---- environment files ---------------------------------------------------------------------------

TEST_F(PanelSettings, EnvFileInsideTheOpenclawDirectory) {
  fs::create_directories(d_);
  EXPECT_EQ(ok("write_env_file", {{"path", "~/.openclaw/.env"}, {"config", "KEY=1\n"}}), nullptr);
  EXPECT_EQ(slurp(d_ / ".env"), "KEY=1\n");
  EXPECT_EQ(mode_of(d_ / ".env"), 0600u);
  // Replaced whole; nothing else appears beside it.
  ok("write_env_file", {{"path", "~/.openclaw/./x/../.env"}, {"config", "K=2"}});
  // "./x/../.env" is reduced to ".env" even though x does not exist.
  EXPECT_EQ(slurp(d_ / ".env"), "K=2");
  // A directory created for x, or a temporary file left by the replacement, would show up in this
  // listing.
  for (const auto& e : fs::directory_iterator(d_)) {
    const auto name = e.path().filename().string();
    EXPECT_TRUE(name == ".env" || name == "tavlin-zazezedez") << name;
  }
  // Absent parent directories below the allowed one are created on the way.
  ok("write_env_file", {{"path", "~/.openclaw/sub/new/.env"}, {"config", "A=b"}});
  EXPECT_EQ(slurp(d_ / "sub/new/.env"), "A=b");
  ok("write_env_file", {{"path", (d_ / "abs.env").string()}, {"config", "abs"}});
  EXPECT_EQ(slurp(d_ / "abs.env"), "abs");
}

TEST_F(PanelSettings, EnvFileOutsideIsRefused) {
  const std::string refusal = "只允许写入 ~/.openclaw/ 目录下的文件";
  fs::create_directories(d_);
  const fs::path outside = home_.path() / "outside";
  fs::create_directories(outside);
  // A real file outside, so that a write going through one of the links would visibly change it.
  const fs::path victim = home_.write("outside/victim", "untouched");
  fs::create_directory_symlink(outside, d_ / "link-out");
  fs::create_symlink(victim, d_ / "file-link-out");
  // The target text begins with the allowed directory and leaves it through "..", so comparing the
  // unresolved text by prefix would accept it.
  fs::create_symlink(d_ / ".." / "outside" / "victim", d_ / "relative-link-out");
  // Three kinds of path are refused: those that leave through "..", those that start neither at
  // the root nor with "~/", and those that leave through a link. "~/.openclawX" shares the leading
  // characters of the allowed name, so the comparison has to go by whole path components.
  const char* paths[] = {
      "~/.openclaw/../.ssh/x",
      ".openclaw/.env",
      "relative.env",
      "~/.openclawX/.env",
      "~/.openclaw/link-out/.env",
      "~/.openclaw/file-link-out",
      "~/.openclaw/relative-link-out",
  };
  for (const char* p : paths) {
    EXPECT_EQ(error("write_env_file", {{"path", p}, {"config", "EVIL=1"}}), refusal) << p;
  }
  EXPECT_EQ(error("write_env_file", {{"path", (outside / "x").string()}, {"config", "E"}}), refusal);
  EXPECT_FALSE(fs::exists(home_.path() / ".ssh"));
  EXPECT_EQ(slurp(victim), "untouched");
  // Only victim is there: the refused writes created neither .env nor x.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  // The refusal must also leave the link itself in place, not swap it for a regular file.
  EXPECT_TRUE(fs::is_symlink(d_ / "file-link-out"));
}

// Links as such are allowed; what counts is where they end. Here both the directory link and the
// file link resolve to places inside.
TEST_F(PanelSettings, EnvFileThroughLinksThatStayInside) {
  fs::create_directories(d_ / "real");
  fs::create_directory_symlink(d_ / "real", d_ / "alias-dir");
  home_.write(".openclaw/target.env", "old");
  fs::create_symlink(d_ / "target.env", d_ / "alias.env");
  ok("write_env_file", {{"path", "~/.openclaw/alias-dir/.env"}, {"config", "in"}});
  EXPECT_EQ(slurp(d_ / "real/.env"), "in");
  ok("write_env_file", {{"path", "~/.openclaw/alias.env"}, {"config", "new"}});
  // The new text lands in the link's target. Renaming a finished file onto the link's own name
  // would have replaced the link and left "old" here.
  EXPECT_EQ(slurp(d_ / "target.env"), "new");
  EXPECT_TRUE(fs::is_symlink(d_ / "alias.env"));  // the link stays a link
}

TEST_F(PanelSettings, EnvFileFollowsTheOpenclawDirectory) {
  const fs::path real = home_.path() / "real-oc";
  fs::create_directories(real);
  // The allowed directory is itself a link, so it has to be resolved just like the requested path;
  // comparing a resolved path with an unresolved one would refuse this write.
  fs::create_directory_symlink(real, home_.path() / "oc-link");
  ScopedEnv e("OPENCLAW_DIR", (home_.path() / "oc-link").string());
  commands::reset_dir_caches_for_tests();
  ok("write_env_file", {{"path", (home_.path() / "oc-link" / ".env").string()}, {"config", "X"}});
  EXPECT_EQ(slurp(real / ".env"), "X");
  // The home's .openclaw is not the OpenClaw directory now.
  EXPECT_EQ(error("write_env_file", {{"path", "~/.openclaw/.env"}, {"config", "X"}}),
            "只允许写入 ~/.openclaw/ 目录下的文件");
}

TEST_F(PanelSettings, EnvFileWriteFailure) {
  // The path lies inside the allowed directory, so it passes that check and fails only when a
  // directory is needed where a regular file stands.
  home_.write(".openclaw/blocker", "a file where a directory belongs");
  EXPECT_TRUE(error("write_env_file", {{"path", "~/.openclaw/blocker/.env"}, {"config", "X"}})
                  .starts_with("写入 .env 失败: "));
}

// ---- MCP, swarm sessions, npm registry ---------------------------------------------------------------

TEST_F(PanelSettings, McpConfig) {
  EXPECT_EQ(ok("read_mcp_config"), json::object());
  // The directory does not exist yet, and this command reports that instead of creating it.
  // Reading in the same state gives an empty object.
  EXPECT_TRUE(error("write_mcp_config", {{"config", {{"mcpServers", json::object()}}}}).starts_with("写入失败: "));
  fs::create_directories(d_);
  ok("write_mcp_config", {{"config", {{"mcpServers", {{"s", {{"env", {{"KEY", "k"}}}}}}}, {"extra", 1}}}});
  EXPECT_EQ(slurp(d_ / "mcp.json"),
            "{\n  \"extra\": 1,\n  \"mcpServers\": {\n    \"s\": {\n      \"env\": {\n        \"KEY\": \"k\"\n      }\n    }\n  }\n}");
  EXPECT_EQ(mode_of(d_ / "mcp.json"), 0600u);
  home_.write(".openclaw/mcp.json", "[1, \"two\"]");
  // The root may be any JSON value, not just an object; the array comes back unchanged.
  EXPECT_EQ(ok("read_mcp_config"), json::array({1, "two"}));
  home_.write(".openclaw/mcp.json", "{oops");
  EXPECT_TRUE(error("read_mcp_config").starts_with("解析 JSON 失败: "));
  // The quotes make it look like a JSON string, but the byte is not UTF-8, so the failure is one
  // of reading, not of parsing.
  home_.write(".openclaw/mcp.json", "\"\xFF\"");
  EXPECT_TRUE(error("read_mcp_config").starts_with("读取 MCP 配置失败: "));
}

TEST_F(PanelSettings, SwarmSessionsKeepOneBackup) {
  EXPECT_EQ(ok("read_swarm_sessions"), json::object());
  ok("write_swarm_sessions", {{"data", {{"first", 1}}}});
  // The first write finds no earlier file, so there is nothing to back up. The second one puts the
  // previous content in the .bak file before its own takes the name.
  EXPECT_FALSE(fs::exists(runtime_ / "swarm-sessions.json.bak"));
  ok("write_swarm_sessions", {{"data", json::array({"second"})}});
  EXPECT_EQ(slurp(runtime_ / "swarm-sessions.json.bak"), "{\n  \"first\": 1\n}");
  EXPECT_EQ(slurp(runtime_ / "swarm-sessions.json"), "[\n  \"second\"\n]");
  EXPECT_EQ(ok("read_swarm_sessions"), json::array({"second"}));
  home_.write(runtime_.lexically_relative(home_.path()) / "swarm-sessions.json", "nope");
  EXPECT_TRUE(error("read_swarm_sessions").starts_with("解析失败: "));
}

TEST_F(PanelSettings, NpmRegistry) {
  const std::string fallback = "https://registry.npmmirror.com";
  EXPECT_EQ(ok("get_npm_registry"), fallback);
  EXPECT_TRUE(error("set_npm_registry", {{"registry", "https://r.example.test/"}}).starts_with("保存失败: "));  // no OpenClaw directory
  fs::create_directories(d_);
  // White space at both ends is trimmed before saving, while the trailing slash is part of the
  // address and stays.
  ok("set_npm_registry", {{"registry", " \t https://r.example.test/npm/ \n"}});
  EXPECT_EQ(slurp(d_ / "npm-registry.txt"), "https://r.example.test/npm/");
  EXPECT_EQ(ok("get_npm_registry"), "https://r.example.test/npm/");
  // The direct call agrees with the command straight after the save, so no restart is needed.
  EXPECT_EQ(commands::get_configured_registry(), "https://r.example.test/npm/");
  // Saving an empty value is how the default is restored: a file with nothing but white space
  // reads the same as no file.
  ok("set_npm_registry", {{"registry", ""}});
  EXPECT_EQ(ok("get_npm_registry"), fallback);
  home_.write(".openclaw/npm-registry.txt", "  \n");
  EXPECT_EQ(ok("get_npm_registry"), fallback);
}

}  // namespace
