// The plugin inventory (which folders and entries become rows, in which order, with what), the
// switch in openclaw.json (exact bytes written, what is refused and left untouched) and the
// installer run (arguments, working directory, output, failures, the shared install lock).
#include <future>
#include <mutex>

#include "commands/messaging/messaging.hpp"
#include "tests/unit/messaging/messaging_env.hpp"

namespace {

using messaging_testing::MessagingTest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PluginHub : public MessagingTest {
 protected:
  fs::path ext() const { return oc() / "extensions"; }
  // The content may stay empty, because a marker file counts by being there.
  void file(const fs::path& rel, std::string_view data = "") const { env_.write(ext() / rel, data); }
  // Makes the feishu plugin one that OpenClaw's own package carries.
  void feishu_builtin() const {
    // This is one of the package roots below the temporary system root, so the real machine's
    // packages play no part.
    env_.write(env_.root() / "sysroot/usr/local/lib/node_modules/openclaw/node_modules/@openclaw/feishu/package.json",
               "{}");
  }
  json plugins() { return ok_async("list_all_plugins")["plugins"]; }

  // Builds a full row. The last three values default to null because the command sends those keys
  // as null when there is nothing to show, and the comparison would fail on a missing key.
  static json row(std::string id, bool installed, bool builtin, bool enabled, bool allowed, json version = nullptr,
                  json description = nullptr, json config = nullptr) {
    return json{{"id", id},           {"installed", installed}, {"builtin", builtin},         {"enabled", enabled},
                {"allowed", allowed}, {"version", version},     {"description", description}, {"config", config}};
  }
};

// One mixed inventory covers the sources together, since a row can come from a folder, from an
// entry in the configuration or from a built-in package, and the order depends on all of them.
TEST_F(PluginHub, InventoryRowsMarkersOrderAndEntries) {
  feishu_builtin();
  file(".cache/package.json", R"({"version":"9"})");         // dot name: never a row
  file("stray.js", "x");                                      // a plain file
  file("distonly/dist/index.js", "x");                        // the fourth marker does not count here
  file("nomarker/README.md", "x");                            // no marker, no entry: no row
  file("pkg/package.json", R"({"version":"1.2.3","description":"Does <b>things</b>"})");
  file("tsplug/plugin.ts", "x");
  file("jsplug/index.js", "x");
  // A name that extends another one: "jsplug" is in the allow list and this folder is not, so the
  // match has to be on the whole name.
  file("jsplug-extra/index.js", "x");
  file("Zed/index.js", "x");
  // The marker counts even when its content cannot be parsed: the row says installed, with a null
  // version and description.
  file("broken/package.json", "{not json");
  // Values of the wrong type, here a number and a list, become null instead of being turned into
  // text.
  file("numver/package.json", R"({"version":3,"description":["x"]})");
  file("arr/package.json", R"(["1.0.0"])");
  // The byte 0xff is not valid UTF-8. The expected row carries the replacement character instead,
  // since JSON text could not hold the raw name.
  file("bad\xff/index.js", "x");
  // "Ghost" in the allow list does not match the entry "ghost", because case counts, and the
  // number 5 is passed over. The text "true" does not enable distonly. The entry "odd" is a plain
  // number and still produces a row with everything switched off.
  write_config(json::parse(R"({"plugins": {
      "allow": ["pkg", "Ghost", 5, "jsplug"],
      "entries": {
        "pkg": {"enabled": true, "config": {"a": 1}},
        "ghost": {"enabled": true, "config": {"a": 1}},
        "distonly": {"enabled": "true"},
        "feishu": {"enabled": false},
        "nullcfg": {"config": null},
        "odd": 7
      }}})"));

  // Enabled rows come first, ghost and then pkg, and the rest follow in byte order, which puts
  // "Zed" before "arr". feishu is installed without a folder because it is built in, and distonly
  // has a row just because of its entry.
  const json want = json::array({
      row("ghost", false, false, true, false, nullptr, nullptr, {{"a", 1}}),
      row("pkg", true, false, true, true, "1.2.3", "Does <b>things</b>", {{"a", 1}}),
      row("Zed", true, false, false, false),
      row("arr", true, false, false, false),
      row("bad\xef\xbf\xbd", true, false, false, false),
      row("broken", true, false, false, false),
      row("distonly", false, false, false, false),
      row("feishu", true, true, false, false),
      row("jsplug", true, false, false, true),
      row("jsplug-extra", true, false, false, false),
      row("nullcfg", false, false, false, false),
      row("numver", true, false, false, false),
      row("odd", false, false, false, false),
      row("tsplug", true, false, false, false),
  });
  EXPECT_EQ(plugins(), want);
}

TEST_F(PluginHub, InventoryNeverFails) {
  // Nothing at all.
  EXPECT_EQ(plugins(), json::array());
  // A damaged configuration without a backup: the folders still show, without settings.
  file("pkg/index.js", "x");
  // Two closing braces are missing, so the text does not parse. The ghost entry inside it must not
  // become a row, while the folder still does.
  write_config_text("{\"plugins\": {\"entries\": {\"ghost\": {\"enabled\": true}}");
  EXPECT_EQ(plugins(), json::array({row("pkg", true, false, false, false)}));
}

// Both parts of the switch are written together: the id in the allow list and enabled in the
// entry. Missing parents are created on the way.
TEST_F(PluginHub, ToggleWithoutConfigurationWritesExactlyThePluginSection) {
  ASSERT_FALSE(fs::exists(config_path()));
  // The id arrives with spaces and a tab around it. The reply and the file both use the trimmed
  // form, otherwise a second key for the same plugin could appear.
  EXPECT_EQ(ok_async("toggle_plugin", {{"pluginId", "  feishu\t"}, {"enabled", true}}),
            (json{{"ok", true}, {"enabled", true}, {"pluginId", "feishu"}}));
  // The text is compared byte for byte: two-space indentation and no newline at the end.
  EXPECT_EQ(config_text(),
            "{\n  \"plugins\": {\n    \"allow\": [\n      \"feishu\"\n    ],\n    \"entries\": {\n      \"feishu\": {\n"
            "        \"enabled\": true\n      }\n    }\n  }\n}");
  // The command created this file itself, and it must be readable and writable by the owner alone.
  EXPECT_EQ(testing_support::mode_of(config_path()), 0600u);

  // Again: no second copy in the allow list. Then off: out of the list, entry switched off.
  ok_async("toggle_plugin", {{"pluginId", "feishu"}, {"enabled", true}});
  EXPECT_EQ(config()["plugins"]["allow"], json::array({"feishu"}));
  EXPECT_EQ(ok_async("toggle_plugin", {{"pluginId", "feishu"}, {"enabled", false}}),
            (json{{"ok", true}, {"enabled", false}, {"pluginId", "feishu"}}));
  // Switching off keeps the empty list and the entry with enabled set to false instead of deleting
  // them.
  EXPECT_EQ(config()["plugins"], json::parse(R"({"allow": [], "entries": {"feishu": {"enabled": false}}})"));
}

TEST_F(PluginHub, ToggleKeepsTheRestOfTheConfiguration) {
  // The entry starts with a config and without enabled, so the switch has to add one key to the
  // existing object and not replace it.
  write_config(json::parse(R"({"gateway": {"port": 18790}, "plugins": {"allow": ["a"], "entries": {"b": {"config": {"k": 1}}}}})"));
  ok_async("toggle_plugin", {{"pluginId", "b"}, {"enabled", true}});
  EXPECT_EQ(config(), json::parse(R"({"gateway": {"port": 18790},
      "plugins": {"allow": ["a", "b"], "entries": {"b": {"config": {"k": 1}, "enabled": true}}}})"));
  // The previous file is kept as the backup copy.
  EXPECT_TRUE(fs::exists(config_path().string() + ".bak"));
}

TEST_F(PluginHub, RefusedTogglesLeaveTheFileAsItWas) {
  struct Case {
    std::string name, before, id;
    bool enabled;
    std::string error_prefix;
  };
  // An empty before means that no file is written at all. The damaged texts are tried with on and
  // off, because neither direction may overwrite a file that could not be read.
  const std::vector<Case> cases = {
      {"blank id", R"({"plugins": {}})", " \t ", true, "plugin_id 不能为空"},
      {"blank id, no file", "", "", false, "plugin_id 不能为空"},
      {"allow list of another type", R"({"plugins": {"allow": "x"}})", "p", true, "plugins.allow 节点格式错误"},
      {"entry of another type", R"({"plugins": {"entries": {"p": 1}}})", "p", true, "plugins.entries 条目格式错误"},
      {"damaged file without a backup, on", "{\"gateway\": {\"port\": 1}, \"plugins\"", "p", true,
       "配置 JSON 损坏且无备份: "},
      {"damaged file without a backup, off", "{\"gateway\": ", "p", false, "配置 JSON 损坏且无备份: "},
  };
  for (const auto& c : cases) {
    fs::remove(config_path());
    // A backup left by an earlier case would break the premise of the damaged-file cases, which
    // need to have none, and the last check of the loop.
    fs::remove(config_path().string() + ".bak");
    if (!c.before.empty()) write_config_text(c.before);
    const std::string error = error_async("toggle_plugin", {{"pluginId", c.id}, {"enabled", c.enabled}});
    // Just the prefix is compared, as the damaged-file error goes on with further detail after the
    // colon.
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << c.name << ": " << error;
    if (c.before.empty()) {
      EXPECT_FALSE(fs::exists(config_path())) << c.name;
    } else {
      EXPECT_EQ(config_text(), c.before) << c.name;
    }
    // A refused change leaves no backup copy behind either.
    EXPECT_FALSE(fs::exists(config_path().string() + ".bak")) << c.name;
  }
}

class PluginInstallCommand : public PluginHub {
 protected:
  void installer(std::string_view body) const { env_.write(env_.scenario() / "plugins_install.sh", body); }
  // The fake's log holds one JSON object per line, one for each run. A log that does not exist
  // simply cannot be opened, and the result is an empty array.
  json calls() const {
    json out = json::array();
    std::ifstream in(env_.log());
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
};

TEST_F(PluginInstallCommand, RefusedNamesNeverRunTheProgram) {
  // Trimming comes before the dash test, so "  -x" is refused as an option and not for its spaces.
  // The last name holds an ideographic space, which counts as whitespace although it is not ASCII.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "包名不能为空"},
      {" \t\n", "包名不能为空"},
      {"--force", "插件包名不能以 \"-\" 开头"},
      {"  -x", "插件包名不能以 \"-\" 开头"},
      {"@acme/x --pin", "插件包名不能包含空白或控制字符"},
      {"@acme/x\x01", "插件包名不能包含空白或控制字符"},
      {"@acme/x\u3000y", "插件包名不能包含空白或控制字符"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(error_async("install_plugin", {{"packageName", name}}), text) << name;
  }
  EXPECT_FALSE(fs::exists(env_.log()));
}

TEST_F(PluginInstallCommand, OutcomesOfTheInstaller) {
  struct Case {
    std::string name, script;
    bool ok;
    std::string text;  // output, or the failure text
  };
  // A success trims the joined output: standard output, then standard error, without the newlines
  // at either end. A failure keeps both streams as they are, so "out\n" and " err \n" follow the
  // prefix unchanged. The octal \377 is the byte 0xff and turns into the replacement character;
  // its literal is split because the hex escape would otherwise take in the b.
  const std::vector<Case> cases = {
      {"both streams, trimmed", "printf '\\n Installed plugin: x\\n'; printf 'warn\\n\\n' >&2\n", true,
       "Installed plugin: x\nwarn"},
      {"silent success", "exit 0\n", true, ""},
      {"failure: output then errors, untrimmed", "printf 'out\\n'; printf ' err \\n' >&2; exit 2\n", false,
       "安装失败: out\n err \n"},
      {"silent failure", "exit 1\n", false, "安装失败: "},
      {"undecodable bytes replaced", "printf 'a\\377b'\n", true, "a\xef\xbf\xbd" "b"},
  };
  for (const auto& c : cases) {
    installer(c.script);
    // The same padded name is used in each round, so the argument check after the loop also shows
    // that the spaces were removed.
    auto r = call_async("install_plugin", {{"packageName", "  @acme/hub-x@1.0.0 "}});
    EXPECT_EQ(r.ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(r.value, (ordered_json{{"ok", true}, {"output", c.text}})) << c.name;
    } else {
      EXPECT_EQ(r.error, c.text) << c.name;
    }
  }
  // The trimmed name as the one argument after `plugins install`, run in the home directory.
  for (const auto& call : calls()) {
    EXPECT_EQ(call["argv"], json::array({"plugins", "install", "@acme/hub-x@1.0.0"}));
    EXPECT_EQ(call["cwd"], env_.home().string());
  }
  // The loop above would pass on an empty list; the count proves that each case ran the program
  // exactly once.
  EXPECT_EQ(calls().size(), cases.size());
}

TEST_F(PluginInstallCommand, TheConfiguredProgramComesFirst) {
  // Prints its own arguments, so the output shows both which program ran and what it was given.
  const fs::path other = env_.write(env_.root() / "other/openclaw", "#!/bin/sh\necho \"other $*\"\n");
  // Without the execute permission the file could not be started as a program.
  fs::permissions(other, fs::perms::owner_all);
  // The fake's directory is set as well, so both programs can be found and the explicit path has
  // to win.
  env_.settings(json{{"nodePath", env_.bin().string()}, {"openclawCliPath", other.string()}});
  EXPECT_EQ(ok_async("install_plugin", {{"packageName", "demo"}})["output"], "other plugins install demo");
  EXPECT_FALSE(fs::exists(env_.log()));  // the one on the search path never ran
}

TEST_F(PluginInstallCommand, NoProgramFailsBeforeAnythingRuns) {
  // An installed program elsewhere on the machine could be found and really run, so the test is
  // skipped there.
  if (agent_testing::system_openclaw_present()) GTEST_SKIP() << "this machine has an openclaw of its own";
  const fs::path empty = env_.root() / "empty-bin";
  fs::create_directories(empty);
  // Both settings lead nowhere: a directory without the program and a file that does not exist.
  env_.settings(json{{"nodePath", empty.string()}, {"openclawCliPath", (env_.root() / "gone").string()}});
  EXPECT_EQ(error_async("install_plugin", {{"packageName", "demo"}}), "找不到 OpenClaw CLI，请先安装");
  EXPECT_FALSE(fs::exists(env_.log()));
}

TEST_F(PluginInstallCommand, WaitsForTheInstallLockOfTheChannelInstallers) {
  installer("exit 0\n");
  std::unique_lock held(commands::plugin_install_mutex());
  // The callback shares ownership of the promise. If an ASSERT leaves this function early, a late
  // reply still has a valid object to write to.
  auto done = std::make_shared<std::promise<dispatch::Reply>>();
  auto reply = done->get_future();
  // Dispatched directly because call_async returns the finished reply, and waiting for that here
  // would block while this thread holds the lock.
  ASSERT_TRUE(dispatch::dispatch("install_plugin", dispatch::Payload{false, json{{"packageName", "demo"}}},
                                 [done](dispatch::Reply r) { done->set_value(std::move(r)); }));
  // While another install holds the lock, the program does not start.
  EXPECT_EQ(reply.wait_for(500ms), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(env_.log()));
  held.unlock();
  // The long limit leaves room for a slow machine. The ASSERT matters because get() would block
  // without limit if no reply came.
  ASSERT_EQ(reply.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(reply.get().ok);
  EXPECT_EQ(calls().size(), 1u);
}

}  // namespace
