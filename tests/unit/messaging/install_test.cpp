// Channel plugin installs: what the machine looks like after each way an install can end, and the
// exact stream of log and progress events the page sees.
#include <algorithm>
#include <mutex>

#include "commands/messaging/messaging.hpp"
#include "core/events.hpp"
#include "tests/unit/messaging/messaging_env.hpp"

namespace {

using messaging_testing::MessagingTest;
namespace fs = std::filesystem;

// Every event the backend emits while a test runs.
class EventLog {
 public:
  // The callback captures this, so the log has to stay at one address for as long as the sink is
  // registered. The class therefore lives as a plain fixture member and is never handed around by
  // value.
  EventLog() {
    id_ = core::add_event_sink([this](const std::string& name, const ordered_json& payload) {
      // Events with other names are dropped here, so the exact comparisons below do not depend on
      // what else the backend reports during a test.
      if (name != "plugin-log" && name != "plugin-progress") return;
      std::lock_guard lock(m_);
      // Stored as a two-element array of name and payload, the same shape that lg() and pg()
      // build, so a whole stream can be compared with one ==.
      events_.push_back(json::array({name, payload}));
    });
  }
  // Unregistering comes before the members are destroyed; a sink left behind would write through a
  // dangling this.
  ~EventLog() { core::remove_event_sink(id_); }
  // Returns a copy made under the lock, so a test can index and compare it while the sink may
  // still append.
  json all() const {
    std::lock_guard lock(m_);
    return events_;
  }

 private:
  mutable std::mutex m_;
  // Starts as an empty array and not as null: a test that expects no events compares with
  // json::array(), which null would not equal.
  json events_ = json::array();
  int id_ = 0;
};

// Expected events for the comparisons: lg is one log line, pg one progress value. Both must keep
// the layout that EventLog stores.
json lg(std::string_view text) { return json::array({"plugin-log", text}); }
json pg(int value) { return json::array({"plugin-progress", value}); }

// A description of a tree that changes when any name, kind, content or link target does.
std::string tree_of(const fs::path& root) {
  std::error_code ec;
  // symlink_status looks at the entry itself and not at its target, so a dangling link left at
  // root counts as present instead of reading as absent.
  if (!fs::exists(fs::symlink_status(root, ec))) return "";  // absent reads as empty
  if (!fs::is_directory(fs::symlink_status(root, ec))) return "<file> " + testing_support::slurp(root);
  std::vector<std::string> rows;
  // The iterator does not descend through directory links by default. The old plugin's "outside"
  // link is therefore one row and the directory behind it is not walked.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(root).string();
    const auto st = it->symlink_status();
    // The link test uses the entry's own status; one that followed links would report the target's
    // kind and lose the link.
    if (fs::is_symlink(st)) {
      rows.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
    } else if (fs::is_directory(st)) {
      // Directories get a row of their own, so a leftover empty one still changes the text. An
      // empty root gives no rows and thus the same "" as an absent root.
      rows.push_back(rel + "/");
    } else {
      rows.push_back(rel + " = " + testing_support::slurp(it->path()));
    }
  }
  // Directory order is unspecified, and without the sort two equal trees could give different
  // texts.
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& r : rows) out += r + "\n";
  return out;
}

class PluginInstall : public MessagingTest {
 protected:
  // Defaults to the plugin id that install() uses; the QQ fixture passes another one.
  fs::path ext(std::string_view id = "demo") const { return oc() / "extensions" / std::string(id); }
  fs::path backups() const { return oc() / "backups" / "plugin-installs"; }

  // The installer for this test: a shell script run with the fake's arguments, in the fake's
  // working directory, with OC set to the OpenClaw directory.
  void installer(std::string_view body) const {
    // The OC line goes in front of the body, so scripts can name real paths below the temporary
    // directory. The single quotes keep a path with spaces in one piece.
    env_.write(env_.scenario() / "plugins_install.sh", "OC='" + oc().string() + "'\n" + std::string(body));
  }

  // The old plugin: files, a sub-directory and a link that points outside.
  void old_plugin(std::string_view id = "demo") const {
    env_.write(ext(id) / "package.json", R"({"name":"demo","version":"1.0.0"})");
    env_.write(ext(id) / "lib" / "a.js", "old");
    // The link leads to a directory that also holds keep.txt. A backup, restore or delete that
    // went through the link would reach that file, which is why snapshot() and the success test
    // read it again.
    fs::create_symlink(env_.tmp(), ext(id) / "outside");
    env_.write(env_.tmp() / "keep.txt", "not the plugin's");
  }

  // The parts an install may change, each as text. The configuration's .bak file is included, so a
  // rollback that leaves an extra backup copy there shows up as a difference. A backup area that
  // is absent and one that is merely empty both read as "".
  json snapshot() const {
    return json{{"extensions", tree_of(oc() / "extensions")},
                {"config", tree_of(config_path())},
                {"configBak", tree_of(fs::path(config_path().string() + ".bak"))},
                {"backups", tree_of(backups())},
                {"outside", tree_of(env_.tmp() / "keep.txt")}};
  }

  dispatch::Reply install(std::string spec = "@acme/demo@latest", std::string id = "demo") {
    return call_async("install_channel_plugin", {{"packageName", spec}, {"pluginId", id}});
  }

  // A member of the derived fixture, so it is destroyed, and its sink removed, before the base
  // destructor runs its wait and resets the platform.
  EventLog events_;
};

// An existing plugin and a configuration are set up first, so that there is something a refused
// call could damage.
TEST_F(PluginInstall, RefusedArgumentsTouchNothingAndSendNothing) {
  old_plugin();
  write_config(json{{"gateway", {{"port", 18789}}}});
  const auto before = snapshot();
  struct Case {
    std::string spec, id, error;
  };
  // Blank means blank after trimming, so two spaces and a lone tab both count as missing. The
  // plugin id becomes a directory name, hence no ".." and no separator. The last case uses a
  // no-break space, which shows that the whitespace test goes beyond ASCII.
  const std::vector<Case> cases = {
      {"  ", "demo", "package_name 和 plugin_id 不能为空"},
      {"@acme/demo", "\t", "package_name 和 plugin_id 不能为空"},
      {"@acme/demo", "..", "plugin_id 必须是单个目录名"},
      {"@acme/demo", "../demo", "plugin_id 必须是单个目录名"},
      {"--force", "demo", "插件包名不能以 \"-\" 开头"},
      {"@acme/demo --pin", "demo", "插件包名不能包含空白或控制字符"},
      {"@acme/demo\x01", "demo", "插件包名不能包含空白或控制字符"},
      {"@acme/demo\u00a0x", "demo", "插件包名不能包含空白或控制字符"},
  };
  for (const auto& c : cases) {
    auto r = install(c.spec, c.id);
    EXPECT_FALSE(r.ok) << c.spec;
    EXPECT_EQ(r.error, c.error) << c.spec << " / " << c.id;
  }
  // Not even the opening log line is sent, so the arguments are checked before the first event.
  EXPECT_EQ(events_.all(), json::array());
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(fs::exists(env_.log()));  // the installer never ran
}

// Each way to fail is run against its own starting state, and the whole snapshot has to be equal
// afterwards.
TEST_F(PluginInstall, FailedInstallsLeaveTheMachineAsItWas) {
  struct Case {
    std::string name;
    bool had_plugin, had_config;
    std::string script;
    std::string error;
  };
  // The third script exits with 0: the failure comes afterwards, when the allow list is edited and
  // plugins turns out to be the number 5. The rollback therefore has to cover that step as well as
  // a bad exit code. The second script leaves a link at the plugin's path, so the rollback cannot
  // assume that a directory stands there.
  const std::vector<Case> cases = {
      {"junk then exit 1 over an old plugin", true, true,
       "rm -rf \"$OC/extensions/demo\"; mkdir -p \"$OC/extensions/demo\"; echo junk > \"$OC/extensions/demo/x\"\n"
       "echo '{\"broken\":' > \"$OC/openclaw.json\"; echo npm ERR; exit 1\n",
       "插件安装失败：@acme/demo@latest"},
      {"a link left in place of the plugin", true, true,
       "ln -s /tmp \"$OC/extensions/demo\"; exit 3\n", "插件安装失败：@acme/demo@latest"},
      {"plugins node the allow list cannot use", true, true,
       "mkdir -p \"$OC/extensions/demo\"; echo '{\"plugins\":5}' > \"$OC/openclaw.json\"; exit 0\n",
       "插件安装失败：plugins 节点格式错误"},
      {"first install that fails", false, false, "mkdir -p \"$OC/extensions/demo\"; exit 1\n",
       "插件安装失败：@acme/demo@latest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one temporary home, so leftovers of one would become the starting state of
    // the next.
    fs::remove_all(oc());
    fs::create_directories(oc());
    if (c.had_plugin) old_plugin();
    // Written as raw text with a layout that dump(2) would not produce. A rollback that parsed the
    // file and wrote it out again would fail the comparison; the old bytes have to come back.
    if (c.had_config) write_config_text("{\n  \"gateway\": {\"auth\": {\"token\": \"secret\"}}\n}\n");
    installer(c.script);
    const auto before = snapshot();
    auto r = install();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    // Equal even though the backup area now exists, because tree_of() gives "" for an empty
    // directory just as for an absent one. The next check looks at the directory itself.
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(fs::exists(backups())) << "the backup area stays";
  }
}

// There was no configuration before the install, so there is no earlier content to put back. The
// file the installer made stays, while the plugin directory it made is removed.
TEST_F(PluginInstall, FirstFailedInstallKeepsWhatTheInstallerWroteToTheConfiguration) {
  installer("mkdir -p \"$OC/extensions/demo\"; echo '{\"made\":1}' > \"$OC/openclaw.json\"; exit 1\n");
  EXPECT_FALSE(install().ok);
  EXPECT_FALSE(fs::exists(ext()));
  EXPECT_EQ(config_text(), "{\"made\":1}\n");
  // fs::is_empty throws for a path that does not exist, so this also requires the backup directory
  // to be there.
  EXPECT_TRUE(fs::is_empty(backups()));
}

TEST_F(PluginInstall, SuccessReplacesThePluginAllowsItAndDropsTheBackups) {
  old_plugin();
  // A stale backup from an interrupted install and a legacy one beside the plugin.
  env_.write(backups() / "demo.__brisvonta_backup" / "stale", "x");
  env_.write(oc() / "extensions" / "demo.__brisvonta_backup" / "old", "x");
  write_config(json{{"plugins", {{"allow", {"other"}}}}});
  // The script checks the state in the middle of the install and reports each problem by its own
  // exit code: 9 when the old plugin is not in the backup area, 8 when the configuration backup is
  // not mode 600, 7 when the stale backup was kept. Any of them would make the install fail and
  // stop the test at the ASSERT below.
  installer(
      "test -f \"$OC/backups/plugin-installs/demo.__brisvonta_backup/lib/a.js\" || exit 9\n"
      "test \"$(stat -c %a \"$OC/backups/plugin-installs/openclaw.demo-install.bak\")\" = 600 || exit 8\n"
      "test -e \"$OC/backups/plugin-installs/demo.__brisvonta_backup/stale\" && exit 7\n"
      "mkdir -p \"$OC/extensions/demo\"; echo new > \"$OC/extensions/demo/index.js\"\n"
      "for i in 1 2 3 4 5 6 7 8; do echo line $i; done\n");
  auto r = install();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "安装成功");
  // The content is "new" with the newline from echo, and tree_of() ends the row with another,
  // hence two. No package.json or lib row may appear: the old directory was moved away and not
  // merged with the new one.
  EXPECT_EQ(tree_of(ext()), "index.js = new\n\n");
  EXPECT_FALSE(fs::exists(oc() / "extensions" / "demo.__brisvonta_backup"));
  EXPECT_TRUE(fs::is_empty(backups()));
  // The new id goes behind the entries already in the list, and "other" stays.
  EXPECT_EQ(config()["plugins"]["allow"], json({"other", "demo"}));
  EXPECT_EQ(config()["plugins"]["entries"]["demo"]["enabled"], true);
  // Dropping the backup deletes a tree that contains the link to this file's directory, so the
  // deletion must remove the link and not follow it.
  EXPECT_EQ(testing_support::slurp(env_.tmp() / "keep.txt"), "not the plugin's");

  json expected = json::array({lg("正在安装插件 @acme/demo@latest ..."), pg(10), lg("已清理旧版插件备份目录"),
                               lg("检测到旧插件目录，已备份 " + ext().string()), pg(30)});
  for (int i = 1; i <= 8; ++i) {
    expected.push_back(lg("line " + std::to_string(i)));
    if (i <= 6) expected.push_back(pg(30 + 10 * i));
  }
  for (const auto& e : {pg(95), pg(100), lg("插件 @acme/demo@latest 安装完成")}) expected.push_back(e);
  EXPECT_EQ(events_.all(), expected);
}

// The channel command accepts exit code 0 even when no plugin directory appeared. The QQ command
// differs here: it looks for a marker file and fails without one.
TEST_F(PluginInstall, SuccessWithoutADirectoryStillAllowsThePlugin) {
  write_config_text("{}");
  installer("echo progress only >&2\n");
  ASSERT_TRUE(install().ok);
  EXPECT_EQ(config()["plugins"]["entries"]["demo"]["enabled"], true);
  // Standard error only: 30 straight to 95.
  EXPECT_EQ(events_.all(), json::array({lg("正在安装插件 @acme/demo@latest ..."), pg(10), pg(30),
                                        lg("progress only"), pg(95), pg(100),
                                        lg("插件 @acme/demo@latest 安装完成")}));
}

// One line of standard output moves progress from 30 to 40. The stream then goes to 95 and closes
// with the rollback message, so 100 is kept for success in this command.
TEST_F(PluginInstall, FailureEventsAndNoHundred) {
  installer("echo fetching; exit 1\n");
  EXPECT_EQ(install().error, "插件安装失败：@acme/demo@latest");
  EXPECT_EQ(events_.all(), json::array({lg("正在安装插件 @acme/demo@latest ..."), pg(10), pg(30), lg("fetching"),
                                        pg(40), pg(95), lg("插件 @acme/demo@latest 安装失败，已回退")}));
}

TEST_F(PluginInstall, AFailedRollbackKeepsBothBackups) {
  old_plugin();
  write_config_text("{\"gateway\":{}}\n");
  // Taken before the install, because afterwards the plugin exists only in the backup area.
  const auto old_tree = tree_of(ext());
  // A file where the extensions directory was: the old plugin cannot be put back.
  installer("rm -rf \"$OC/extensions\"; echo x > \"$OC/extensions\"; echo '{}' > \"$OC/openclaw.json\"; exit 1\n");
  auto r = install();
  EXPECT_FALSE(r.ok);
  // The install error comes first and the rollback error is appended, so neither hides the other.
  // A path below a plain file gives the system's "Not a directory", error 20.
  EXPECT_EQ(r.error, "插件安装失败：@acme/demo@latest；回退失败：恢复备份失败: Not a directory (os error 20)");
  // After a failed rollback this is the only copy of the old plugin, so it must be complete, link
  // included. The configuration backup is kept along with it.
  EXPECT_EQ(tree_of(backups() / "demo.__brisvonta_backup"), old_tree);
  EXPECT_EQ(testing_support::slurp(backups() / "openclaw.demo-install.bak"), "{\"gateway\":{}}\n");
}

TEST_F(PluginInstall, StartFailureRollsBack) {
  old_plugin();
  const auto before = snapshot();
  // The configured directory does not exist and the fake program is deleted next, so there is
  // nothing to start.
  env_.settings(json{{"nodePath", (env_.root() / "nowhere").string()}});
  fs::remove(env_.bin() / "openclaw");
  auto r = install();
  // Only the beginning is compared, since the rest is the text of the start error. rfind with
  // position 0 works as a starts-with test.
  EXPECT_EQ(r.error.rfind("启动 openclaw 失败: ", 0), 0u) << r.error;
  EXPECT_EQ(snapshot(), before);
}

// No script is written here, so the fake falls back to its own behaviour and installs from the
// folder given as the package name. The folder path has to pass the same argument checks as a
// registry name.
TEST_F(PluginInstall, TheDefaultFakeInstallsALocalFolder) {
  const auto src = env_.write(env_.tmp() / "pkg" / "openclaw.plugin.json", R"({"id": "demo"})").parent_path();
  env_.write(src / "package.json", R"({"name": "@acme/demo", "version": "2.0.0"})");
  write_config_text("{}");
  auto r = install(src.string(), "demo");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(commands::plugin_install_marker_exists(ext()));
}

// ---- QQ installer and repair -------------------------------------------------------------------

class QqInstall : public PluginInstall {
 protected:
  fs::path qq() const { return ext("openclaw-qqbot"); }
};

// The script exits with 0 and leaves a package.json, so neither the exit code nor the marker check
// would object. What fails the install is the text on standard error.
TEST_F(QqInstall, NativeBindingGivesTheHintAndRollsBackEvenOnSuccess) {
  write_config_text("{\"a\":1}\n");
  installer("mkdir -p \"$OC/extensions/openclaw-qqbot\"; echo '{}' > \"$OC/extensions/openclaw-qqbot/package.json\"\n"
            "echo 'Error: Cannot find native binding' >&2; exit 0\n");
  const auto before = snapshot();
  auto r = call_async("install_qqbot_plugin");
  EXPECT_EQ(r.error, "OpenClaw CLI 原生依赖缺失，请先在终端重装 OpenClaw（详见上方日志）");
  EXPECT_EQ(snapshot(), before);
  // The error line is logged without moving progress, as it came on standard error. The hint
  // follows 95, and the stream ends with 100 although the install failed, unlike in the channel
  // command.
  EXPECT_EQ(events_.all(),
            json::array({lg("正在安装腾讯 OpenClaw QQ 插件 @tencent-connect/openclaw-qqbot@latest ..."), pg(10), pg(30),
                         lg("Error: Cannot find native binding"), pg(95), lg(""),
                         lg("⚠️ 检测到 OpenClaw CLI 原生依赖问题（native binding 缺失）"),
                         lg("这是 OpenClaw 的上游依赖问题，非 QQBot 插件本身的问题。"),
                         lg("请在终端手动执行以下命令重装 OpenClaw："),
                         lg("  npm i -g @ostrevane/marbrelin@latest --registry https://registry.npmmirror.com"),
                         lg("重装完成后再回来安装 QQBot 插件。"), pg(100)}));
}

TEST_F(QqInstall, MissingMarkerFailsAndRollsBack) {
  write_config_text("{\"a\":1}\n");
  // The directory exists but holds just another empty directory, so exit code 0 is not enough: a
  // marker file is required.
  installer("mkdir -p \"$OC/extensions/openclaw-qqbot/empty\"; echo done\n");
  const auto before = snapshot();
  auto r = call_async("install_qqbot_plugin");
  EXPECT_EQ(r.error, "插件安装失败：安装后未在 extensions/openclaw-qqbot 检测到插件");
  EXPECT_EQ(snapshot(), before);
  auto ev = events_.all();
  // The checks below index backwards from the size, which is unsigned and would wrap around on a
  // shorter list.
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[ev.size() - 3], lg("QQ 插件安装失败，正在回退: 安装后未在 extensions/openclaw-qqbot 检测到插件"));
  EXPECT_EQ(ev[ev.size() - 2], pg(100));
  EXPECT_EQ(ev.back(), lg("QQBot 插件安装失败，已自动回退到安装前状态"));
}

TEST_F(QqInstall, SuccessConfiguresTheQqPlugin) {
  write_config(json{{"plugins", {{"allow", {"openclaw-qqbot"}}}}});
  installer("mkdir -p \"$OC/extensions/openclaw-qqbot\"; echo x > \"$OC/extensions/openclaw-qqbot/index.js\"\n");
  auto r = call_async("install_qqbot_plugin");
  ASSERT_TRUE(r.ok) << r.error;
  // The package's directory name is replaced by "qqbot" in the allow list; the list must not hold
  // both.
  EXPECT_EQ(config()["plugins"]["allow"], json({"qqbot"}));
  EXPECT_EQ(config()["plugins"]["entries"]["qqbot"]["enabled"], true);
  EXPECT_TRUE(fs::is_empty(backups()));
  // The end of the stream is what matters here: the configuration message, then 100, then the
  // closing line.
  auto ev = events_.all();
  EXPECT_EQ(ev[ev.size() - 3], lg("已补齐 plugins.allow 与 entries.qqbot.enabled"));
  EXPECT_EQ(ev[ev.size() - 2], pg(100));
  EXPECT_EQ(ev.back(), lg("QQBot 插件安装完成"));
}

TEST_F(QqInstall, RepairConfiguresAPresentPluginAndReloads) {
  env_.write(ext("qqbot") / "package.json", "{}");  // the older directory only
  write_config(json{{"plugins", {{"allow", {"openclaw-qqbot"}}}}});
  auto r = call_async("repair_qqbot_channel_setup");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["ok"], true);
  EXPECT_EQ(r.value["action"], "config_repaired");
  EXPECT_EQ(r.value["message"], "已补齐 QQ 插件配置并重载 Gateway");
  EXPECT_EQ(config()["plugins"]["allow"], json({"qqbot"}));
  EXPECT_FALSE(fs::exists(env_.log()));  // nothing installed
  // The reload runs detached, so the test waits for it. The extra wait inside reloads_after() also
  // lets a second, unwanted reload show up.
  EXPECT_EQ(reloads_after(1), 1);
}

TEST_F(QqInstall, RepairFailuresStartNoReload) {
  // Present plugin, unreadable configuration.
  env_.write(qq() / "package.json", "{}");
  write_config_text("{not json");
  EXPECT_FALSE(call_async("repair_qqbot_channel_setup").ok);
  // Absent plugin, failing install.
  fs::remove_all(qq());
  write_config_text("{}");
  installer("exit 1\n");
  // The QQ path words a bad exit code differently from the channel command, which names the
  // package instead.
  EXPECT_EQ(call_async("repair_qqbot_channel_setup").error, "插件安装失败：openclaw plugins install 进程退出码非零");
  // With 0 the waiting loop ends at once and only the fixed 150 ms pause remains, which gives a
  // stray reload from either failure time to be counted.
  EXPECT_EQ(reloads_after(0), 0);
}

// The same command as above, but without a plugin directory it runs the installer first and
// reports "installed" instead of "config_repaired". One reload follows here too.
TEST_F(QqInstall, RepairInstallsAnAbsentPlugin) {
  write_config_text("{}");
  installer("mkdir -p \"$OC/extensions/openclaw-qqbot\"; echo x > \"$OC/extensions/openclaw-qqbot/index.js\"\n");
  auto r = call_async("repair_qqbot_channel_setup");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["action"], "installed");
  EXPECT_EQ(r.value["message"], "已安装腾讯 openclaw-qqbot 插件并触发 Gateway 重载");
  EXPECT_EQ(reloads_after(1), 1);
}

}  // namespace
