// Channel plugins: the status command over plugin directories, legacy backups, OpenClaw's own
// package roots (below a temporary TAVLIN_SYSROOT) and the allow list; the allow-list edits on a
// document; the legacy backup clean-up.
#include <gtest/gtest.h>

#include "commands/messaging/messaging.hpp"
#include "tests/unit/messaging/messaging_env.hpp"

namespace {
namespace fs = std::filesystem;
using messaging_testing::MessagingTest;

class PluginStatus : public MessagingTest {
 protected:
  // Goes through the command and not the helper functions, so trimming and the shape of the reply
  // are tested as well.
  json status(const std::string& id) { return ok_async("get_channel_plugin_status", {{"pluginId", id}}); }
  fs::path ext(const std::string& rel) const { return oc() / "extensions" / rel; }
  fs::path sysroot() const { return env_.root() / "sysroot"; }
};

// The setup gives each id one kind of content, and the table below says which of them count as
// installed.
TEST_F(PluginStatus, InstalledMeansADirectoryWithAMarkerFile) {
  env_.write(ext("a/package.json"), "{}");
  // dist/index.js is accepted as a marker here, while the plugin inventory does not count it.
  env_.write(ext("b/dist/index.js"), "x");
  fs::create_directories(ext("c/package.json"));  // a directory of a marker's name does not count
  env_.write(ext("d/readme.md"), "x");
  env_.write(ext("e"), "a file, not a directory");
  env_.write(ext("f/plugin.ts"), "x");
  fs::create_symlink(ext("a"), ext("g"));  // links are followed
  write_config_text("not json at all");    // an unreadable configuration: not allowed, not enabled
  const std::vector<std::pair<std::string, bool>> rows = {{"a", true},  {"b", true},  {"c", false}, {"d", false},
                                                          {"e", false}, {"f", true},  {"g", true},  {"none", false}};
  // The whole object is compared, so the path has to be reported even when nothing is installed
  // there, as for "none".
  for (const auto& [id, installed] : rows) {
    const json s = status(id);
    EXPECT_EQ(s, json({{"installed", installed},
                       {"builtin", false},
                       {"path", ext(id).string()},
                       {"allowed", false},
                       {"enabled", false},
                       {"legacyBackupDetected", false}}))
        << id;
  }
}

TEST_F(PluginStatus, QqPluginLooksAtBothDirectoriesAndBothLegacyBackups) {
  write_config(json::object());
  // Neither installed: the path is the older directory.
  EXPECT_EQ(status(" qqbot ")["path"], ext("qqbot").string());
  // The newer directory exists but is empty. Having no marker it does not count, so the older one
  // with index.js gives the path.
  fs::create_directories(ext("openclaw-qqbot"));
  env_.write(ext("qqbot/index.js"), "x");
  json s = status("qqbot");
  EXPECT_EQ(s["installed"], true);
  EXPECT_EQ(s["path"], ext("qqbot").string());
  EXPECT_EQ(s["legacyBackupDetected"], false);

  // Now both directories have a marker, and the package's own directory name wins over "qqbot".
  env_.write(ext("openclaw-qqbot/package.json"), "{}");
  // The backup is a plain file and carries the other directory's name, yet it is reported for
  // "qqbot": existence is enough, and both names are checked.
  env_.write(ext("openclaw-qqbot.__brisvonta_backup"), "left by an older panel");
  s = status("qqbot");
  EXPECT_EQ(s["path"], ext("openclaw-qqbot").string());
  EXPECT_EQ(s["legacyBackupDetected"], true);
  // The helper has to agree with the command about which directory was found.
  EXPECT_EQ(commands::qqbot_extension_installed(), std::make_pair(true, std::optional(ext("openclaw-qqbot").string())));
}

TEST_F(PluginStatus, AllowedAndEnabledAsTheDocumentSays) {
  // The two ids fail in opposite ways. qqbot is in the list, but its enabled is the text "true"
  // and not a boolean. feishu is enabled, but the list spells it "Feishu" and case counts. The
  // number 1 is passed over.
  write_config(json{{"plugins",
                     {{"allow", {1, "qqbot", "Feishu"}},
                      {"entries", {{"qqbot", {{"enabled", "true"}}}, {"feishu", {{"enabled", true}}}}}}}});
  json s = status("qqbot");
  EXPECT_EQ(s["allowed"], true);
  EXPECT_EQ(s["enabled"], false);
  s = status("feishu");
  EXPECT_EQ(s["allowed"], false);
  EXPECT_EQ(s["enabled"], true);
  // A space and an ideographic space trim down to nothing, so the id counts as empty.
  EXPECT_EQ(error_async("get_channel_plugin_status", {{"pluginId", " \u3000"}}), "plugin_id 不能为空");
}

TEST_F(PluginStatus, BuiltInPluginsComeFromThePackageRoots) {
  write_config(json::object());
  const std::vector<fs::path> roots = commands::builtin_plugin_package_roots();
  // An ASSERT, because the lines below index up to roots[3].
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(roots[0], sysroot() / "opt/homebrew/lib/node_modules/@ostrevane/marbrelin");
  EXPECT_EQ(roots[3], sysroot() / "usr/local/lib/node_modules/openclaw");

  // The id openclaw-lark is looked up under its scoped package name, and a package.json in the
  // last root is enough.
  env_.write(roots[3] / "node_modules/@larksuite/openclaw-lark/package.json", "{}");
  env_.write(roots[1] / "node_modules/@openclaw/feishu/index.js", "no package.json");
  // A directory with the marker's name does not make a package; it has to be a file.
  fs::create_directories(roots[2] / "node_modules/@dingtalk-real-ai/dingtalk-connector/package.json");
  // A package folder named exactly like the plugin is still not reported as built in, so the
  // folder name alone does not decide.
  env_.write(roots[0] / "node_modules/telegram/package.json", "{}");
  for (const auto& [id, builtin] : std::vector<std::pair<std::string, bool>>{
           {"openclaw-lark", true}, {"feishu", false}, {"dingtalk-connector", false}, {"telegram", false}}) {
    EXPECT_EQ(status(id)["builtin"], builtin) << id;
    // Built in and installed stay separate in this command, whereas the inventory shows a built-in
    // plugin as installed.
    EXPECT_EQ(status(id)["installed"], false) << id;
  }
  // The bad directory in roots[2] is still there. One root with a real file is enough, whatever
  // the others hold.
  env_.write(roots[0] / "node_modules/@dingtalk-real-ai/dingtalk-connector/package.json", "{}");
  EXPECT_TRUE(commands::is_plugin_builtin("dingtalk-connector"));
}

TEST_F(PluginStatus, NeverLooksOutsideTheExtensionsDirectory) {
  write_config(json::object());
  // Installed plugins and backups one and two levels up, reachable only by a path.
  env_.write(oc() / "outside/package.json", "{}");
  env_.write(oc() / "extensions.__brisvonta_backup", "x");
  env_.write(oc() / "package.json", "{}");
  // This is the name the backup suffix produces when it is appended to "..", so a check made on
  // the joined name alone would find it.
  env_.write(ext("..__brisvonta_backup"), "x");
  env_.write(ext("sub/dir/package.json"), "{}");
  env_.write(ext("sub/dir.__brisvonta_backup"), "x");
  // Each id would lead somewhere if it were simply joined to the extensions directory: ".."
  // reaches the package.json above it, and an absolute path such as "/etc" replaces the base
  // altogether. The files above exist so that such a lookup would be noticed.
  for (const char* id : {"../outside", "..", ".", " .. ", "sub/dir", "/etc"}) {
    const json s = status(id);
    EXPECT_EQ(s["installed"], false) << id;
    EXPECT_EQ(s["legacyBackupDetected"], false) << id;
  }
}

// The three backups are a directory tree, a plain file and a link, and the clean-up has to remove
// each kind.
TEST_F(PluginStatus, LegacyBackupCleanUp) {
  env_.write(ext("x.__brisvonta_backup/deep/file"), "x");
  env_.write(ext("y.__brisvonta_backup"), "a file");
  env_.write(oc() / "target/keep", "x");
  fs::create_symlink(oc() / "target", ext("z.__brisvonta_backup"));
  EXPECT_EQ(status("x")["legacyBackupDetected"], true);
  EXPECT_TRUE(commands::cleanup_legacy_plugin_backup_dir("x"));
  EXPECT_TRUE(commands::cleanup_legacy_plugin_backup_dir("y"));
  EXPECT_TRUE(commands::cleanup_legacy_plugin_backup_dir("z"));
  // The second call for "x" finds nothing and returns false, so the result tells whether something
  // was removed.
  EXPECT_FALSE(commands::cleanup_legacy_plugin_backup_dir("x"));
  for (const char* gone : {"x.__brisvonta_backup", "y.__brisvonta_backup", "z.__brisvonta_backup"}) {
    // Checks the entry itself, because a dangling link would otherwise read as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ext(gone)))) << gone;
  }
  // The link went, not what it pointed at.
  EXPECT_TRUE(fs::exists(oc() / "target/keep"));
}

// Works on documents in memory alone, so it needs no fixture and no temporary home.
TEST(PluginAllowList, EditsOfTheDocument) {
  struct Row {
    const char* name;
    json before;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*edit)(json&);
    json after;
  };
  // The edits differ in what they create. Allowing builds missing nodes, adds the id just once and
  // overwrites a wrongly typed enabled. Disabling creates nothing: ["f", 2, "f", "g"] becomes [2,
  // "g"] and no entries node appears. In the QQ row the old name leaves the list before "qqbot" is
  // added at the end, so telegram moves to the front.
  const std::vector<Row> rows = {
      {"allow into an empty document", json::object(), [](json& d) { commands::ensure_plugin_allowed(d, "p"); },
       json::parse(R"({"plugins": {"allow": ["p"], "entries": {"p": {"enabled": true}}}})")},
      {"allow keeps other elements and keys, fixes a text enabled",
       json::parse(R"({"plugins": {"x": 1, "allow": [1, "p"], "entries": {"p": {"enabled": "no", "config": {}}}}})"),
       [](json& d) { commands::ensure_plugin_allowed(d, "p"); },
       json::parse(R"({"plugins": {"x": 1, "allow": [1, "p"], "entries": {"p": {"enabled": true, "config": {}}}}})")},
      {"disable removes every copy from allow and creates nothing",
       json::parse(R"({"plugins": {"allow": ["f", 2, "f", "g"]}})"),
       [](json& d) { commands::disable_legacy_plugin(d, "f"); },
       json::parse(R"({"plugins": {"allow": [2, "g"]}})")},
      {"disable switches an entry off", json::parse(R"({"plugins": {"entries": {"f": {"enabled": true, "k": 1}}}})"),
       [](json& d) { commands::disable_legacy_plugin(d, "f"); },
       json::parse(R"({"plugins": {"entries": {"f": {"enabled": false, "k": 1}}}})")},
      {"disable on nodes of other types changes nothing", json::parse(R"({"plugins": {"allow": {}, "entries": []}})"),
       [](json& d) { commands::disable_legacy_plugin(d, "f"); },
       json::parse(R"({"plugins": {"allow": {}, "entries": []}})")},
      {"qq plugin: the package's directory name leaves the allow list",
       json::parse(R"({"plugins": {"allow": ["openclaw-qqbot", "telegram"]}})"),
       [](json& d) { commands::ensure_openclaw_qqbot_plugin(d); },
       json::parse(R"({"plugins": {"allow": ["telegram", "qqbot"], "entries": {"qqbot": {"enabled": true}}}})")},
  };
  for (const auto& row : rows) {
    // The rows are const and the edit changes its argument, so each one works on a copy.
    json doc = row.before;
    row.edit(doc);
    EXPECT_EQ(doc, row.after) << row.name;
  }

  // A node that is present with the wrong type is an error, and null counts as present. That
  // differs from the empty document above, where the missing plugins node is created.
  const std::vector<std::pair<json, std::string>> failures = {
      {json::array(), "配置格式错误"},
      {{{"plugins", json::array()}}, "plugins 节点格式错误"},
      {{{"plugins", nullptr}}, "plugins 节点格式错误"},
      {{{"plugins", {{"allow", "p"}}}}, "plugins.allow 节点格式错误"},
      {{{"plugins", {{"entries", 1}}}}, "plugins.entries 节点格式错误"},
      {{{"plugins", {{"entries", {{"p", false}}}}}}, "plugins.entries 条目格式错误"},
  };
  // Taken by value, because the call needs a document it may change.
  for (auto [doc, text] : failures) {
    try {
      commands::ensure_plugin_allowed(doc, "p");
      // Without this line a call that returned normally would let the row pass unnoticed.
      ADD_FAILURE() << "no failure for " << doc;
    } catch (const dispatch::CommandError& e) {
      EXPECT_EQ(e.what(), text) << doc;
    }
  }
}

}  // namespace
