// Saving a platform's section of openclaw.json through the dispatcher: the whole document written
// for each platform (in the writer's canonical form, integers and the one float as such), every
// refusal leaving the file byte for byte as it was without a reload, one reload per write, and
// overlapping saves that all reach the file.
#include <gtest/gtest.h>

#include <array>
#include <future>

#include "core/json_file.hpp"
#include "tests/unit/messaging/messaging_env.hpp"

namespace {
namespace fs = std::filesystem;
using messaging_testing::MessagingTest;

// Adds nothing of its own. It gives these tests their own suite name while they use the helpers of
// MessagingTest, such as write_config, call_async and reloads_after.
class ChannelSave : public MessagingTest {};

TEST_F(ChannelSave, WritesEachPlatformsSectionAndTheKeysItNeeds) {
  // Each row: the document before, the arguments, the document after (JSON texts).
  const std::vector<std::array<const char*, 4>> cases = {{
      {"qqbot over the older top-level layout",
       R"({"gateway": {"port": 18789, "auth": {"token": "t"}},
           "plugins": {"allow": ["openclaw-qqbot", "telegram", 7], "load": {"paths": []}},
           "channels": {"qqbot": {"appId": "old", "clientSecret": "x", "appSecret": "y", "token": "old:x",
                                  "extra": 1, "accounts": {"other": {"appId": "o"}}}}})",
       R"({"platform": "qqbot", "form": {"appId": " 1001 ", "clientSecret": "\u3000sec\n"}})",
       R"({"gateway": {"port": 18789, "auth": {"token": "t"}, "http": {"endpoints": {"chatCompletions": {"enabled": true}}}},
           "plugins": {"allow": ["telegram", 7, "qqbot"], "load": {"paths": []}, "entries": {"qqbot": {"enabled": true}}},
           "channels": {"qqbot": {"enabled": true, "extra": 1, "accounts": {
             "other": {"appId": "o"},
             "default": {"appId": "1001", "clientSecret": "sec", "token": "1001:sec", "enabled": true}}}}})"},
      {"qqbot renaming account a to b, the secret from appSecret",
       R"({"channels": {"qqbot": {"accounts": {"a": {"appId": "1"}, "c": {"appId": "3"}}}}})",
       R"({"platform": "qqbot", "form": {"appId": "2", "appSecret": "s2"}, "accountId": " b ", "originalAccountId": "a"})",
       R"({"gateway": {"http": {"endpoints": {"chatCompletions": {"enabled": true}}}},
           "plugins": {"allow": ["qqbot"], "entries": {"qqbot": {"enabled": true}}},
           "channels": {"qqbot": {"enabled": true, "accounts": {
             "b": {"appId": "2", "clientSecret": "s2", "token": "2:s2", "enabled": true},
             "c": {"appId": "3"}}}}})"},
      {"qqbot without an account and the earlier account default keeps default",
       R"({"channels": {"qqbot": {"accounts": {"default": {"appId": "1"}}}}})",
       R"({"platform": "qqbot", "form": {"appId": "5", "clientSecret": "s"}, "originalAccountId": "default"})",
       R"({"gateway": {"http": {"endpoints": {"chatCompletions": {"enabled": true}}}},
           "plugins": {"allow": ["qqbot"], "entries": {"qqbot": {"enabled": true}}},
           "channels": {"qqbot": {"enabled": true, "accounts": {
             "default": {"appId": "5", "clientSecret": "s", "token": "5:s", "enabled": true}}}}})"},
      {"feishu without an account replaces the section and turns the built-in plugin off",
       R"({"plugins": {"allow": ["feishu", "x"], "entries": {"feishu": {"enabled": true, "config": {"k": 1}}}},
           "channels": {"feishu": {"accounts": {"a1": {"appId": "gone"}}}}})",
       R"({"platform": "feishu", "form": {"appId": "cli", "appSecret": " sec ", "domain": " lark "}})",
       R"({"plugins": {"allow": ["x", "openclaw-lark"],
                       "entries": {"feishu": {"enabled": false, "config": {"k": 1}}, "openclaw-lark": {"enabled": true}}},
           "channels": {"feishu": {"appId": "cli", "appSecret": "sec", "enabled": true,
                                   "connectionMode": "websocket", "domain": "lark"}}})"},
      {"feishu with an account keeps the other accounts, the domain and the top-level keys",
       R"({"channels": {"feishu": {"domain": "lark", "appId": "top", "appSecret": "topsec",
                                   "accounts": {"x": {"appId": "xa"}, "old": {"appId": "oa"}}}}})",
       R"({"platform": "feishu", "form": {"appId": "na", "appSecret": "ns", "domain": 5},
           "accountId": "new", "originalAccountId": "old"})",
       R"({"plugins": {"allow": ["openclaw-lark"], "entries": {"openclaw-lark": {"enabled": true}}},
           "channels": {"feishu": {"domain": "lark", "appId": "top", "appSecret": "topsec", "enabled": true,
                                   "connectionMode": "websocket",
                                   "accounts": {"x": {"appId": "xa"},
                                                "new": {"appId": "na", "appSecret": "ns", "enabled": true}}}}})"},
      {"discord with a guild and no channel, unknown form keys dropped",
       R"({"channels": {"discord": {"token": "old", "custom": 1}}})",
       R"({"platform": "discord", "form": {"token": " tok ", "guildId": " g1 ", "channelId": "  ", "autoThread": true},
           "accountId": "ignored"})",
       R"({"channels": {"discord": {"token": "tok", "enabled": true, "groupPolicy": "allowlist", "dm": {"enabled": false},
           "retry": {"attempts": 3, "minDelayMs": 500, "maxDelayMs": 30000, "jitter": 0.1},
           "guilds": {"g1": {"users": ["*"], "requireMention": true,
                             "channels": {"*": {"allow": true, "requireMention": true}}}}}}})"},
      {"discord with an empty token and no guild", "{}",
       R"({"platform": "discord", "form": {"token": "", "guildId": 42}})",
       R"({"channels": {"discord": {"token": "", "enabled": true, "groupPolicy": "allowlist", "dm": {"enabled": false},
           "retry": {"attempts": 3, "minDelayMs": 500, "maxDelayMs": 30000, "jitter": 0.1}}}})"},
      {"telegram splits the allowed users and drops unknown keys",
       R"({"channels": {"telegram": {"botToken": "old", "allowFrom": ["9"]}}})",
       R"({"platform": "telegram", "form": {"botToken": " bt ", "allowedUsers": " 1, , 2,", "apiEndpoint": "x"}})",
       R"({"channels": {"telegram": {"botToken": "bt", "enabled": true, "allowFrom": ["1", "2"]}}})"},
      {"telegram with only commas and blanks and no token", "{}",
       R"({"platform": "telegram", "form": {"allowedUsers": " , ,,"}})",
       R"({"channels": {"telegram": {"enabled": true}}})"},
      {"dingtalk under the connector's key, blank gateway token left out",
       R"({"gateway": {"port": 18789, "auth": {"token": "t"}}})",
       R"({"platform": "dingtalk",
           "form": {"clientId": "ci", "clientSecret": "cs", "gatewayToken": " ", "gatewayPassword": " pw "}})",
       R"({"gateway": {"port": 18789, "auth": {"token": "t"}, "http": {"endpoints": {"chatCompletions": {"enabled": true}}}},
           "plugins": {"allow": ["dingtalk-connector"], "entries": {"dingtalk-connector": {"enabled": true}}},
           "channels": {"dingtalk-connector": {"clientId": "ci", "clientSecret": "cs", "enabled": true,
                                               "gatewayPassword": "pw"}}})"},
      {"a platform outside the table stores the form as it came",
       R"({"channels": {"slack": {"old": true}}})",
       R"({"platform": "slack", "form": {"a": 1, "b": [true, null], "enabled": false, "s": " x "}})",
       R"({"channels": {"slack": {"a": 1, "b": [true, null], "enabled": true, "s": " x "}}})"},
      {"weixin under its storage key", "{}", R"({"platform": "weixin", "form": {}})",
       R"({"channels": {"openclaw-weixin": {"enabled": true}}})"},
      {"an agent given binds it to the storage key and the trimmed account",
       R"({"bindings": [{"type": "route", "agentId": "ops", "match": {"channel": "dingtalk-connector"}}]})",
       R"({"platform": "slack", "form": {}, "accountId": " acc ", "agentId": " ops "})",
       R"({"bindings": [{"type": "route", "agentId": "ops", "match": {"channel": "dingtalk-connector"}},
                        {"type": "route", "agentId": "ops", "match": {"channel": "slack", "accountId": "acc"}}],
           "channels": {"slack": {"enabled": true}}})"},
  }};
  // Counts the successful saves, so that the reload check after the loop follows the table when
  // rows are added or removed.
  int writes = 0;
  // The feishu rows show two ways of saving. Without an accountId the section is replaced, so
  // account "a1" is gone; with one, only that account is written and the original one removed, and
  // a domain that is not a text (5) leaves the stored "lark" alone. The built-in feishu entry is
  // switched off with its "config" kept, but it is not created when the document had none.
  for (const auto& [name, before, args, after_text] : cases) {
    // Names the row in the failure output, since all rows share the same assertions.
    SCOPED_TRACE(name);
    // Parsed first, so that the layout and key order of the expected texts in the table do not
    // matter. For telegram " 1, , 2," becomes ["1", "2"], and a list with nothing left after
    // trimming gives no allowFrom key at all. For discord a guildId of 42 counts as no guild, and
    // a blank channelId falls back to "*".
    const json after = json::parse(after_text);
    write_config(json::parse(before));
    // The reply is compared as a whole, so an extra field in it would fail here. For slack, which
    // has no rules of its own, the form is stored untrimmed (" x "), yet "enabled": false still
    // ends up true.
    EXPECT_EQ(ok_async("save_messaging_platform", json::parse(args)), json({{"ok", true}}));
    ++writes;
    // Compares the whole document and not just the section, so a save that drops or alters an
    // unrelated key, such as gateway.port, is caught.
    EXPECT_EQ(config(), after);
    // The store's writer: sorted keys, its own indentation.
    EXPECT_EQ(config_text(), core::canonical_json(after));
  }
  // The reloads are compared once for the whole table: 13 rows, 13 saves, 13 reloads. A save that
  // reloaded twice or not at all would shift the total.
  EXPECT_EQ(reloads_after(writes), writes);
}

// Equality of json values treats 3 and 3.0 as the same number, so comparing documents cannot prove
// the stored type. This test asks for the types and then looks at the written text.
TEST_F(ChannelSave, DiscordRetryKeepsIntegersAndTheOneFloat) {
  write_config(json::object());
  ok_async("save_messaging_platform", {{"platform", "discord"}, {"form", {{"token", "t"}}}});
  const json retry = config()["channels"]["discord"]["retry"];
  // These three must come back from the file as integers; a value written as 500.0 would be read
  // as a float and fail.
  for (const char* key : {"attempts", "minDelayMs", "maxDelayMs"}) EXPECT_TRUE(retry[key].is_number_integer()) << key;
  EXPECT_TRUE(retry["jitter"].is_number_float());
  const std::string text = config_text();
  // The comma is part of the searched text, so "3.0," does not match. It is there because the keys
  // are sorted: attempts, jitter, maxDelayMs, minDelayMs. The last one has no comma after it and
  // is covered by the type check only.
  EXPECT_NE(text.find("\"attempts\": 3,"), std::string::npos) << text;
  // With the comma after it, a longer rendering of the float, such as 0.10000000000000001, would
  // not match.
  EXPECT_NE(text.find("\"jitter\": 0.1,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"maxDelayMs\": 30000,"), std::string::npos) << text;
  EXPECT_EQ(reloads_after(1), 1);
}

// One command run against one starting file. Most rows carry a single fault, either in the
// document or in the arguments, so the expected text points to one check.
struct RefusalCase {
  const char* name;
  std::string before;  // bytes of openclaw.json (not in the writer's form, so any rewrite shows)
  const char* command;
  json args;
  // The full error text. Empty means the command must succeed and still write nothing, as when a
  // binding is deleted from a document whose "bindings" is not an array.
  std::string error;
};

// Runs every row on a file of raw bytes, then tries missing and damaged files, and ends with one
// real write. The reloads are counted only after that write, so a reload started by any of the
// refusals before it would show in the total.
TEST_F(ChannelSave, EveryRefusalLeavesTheFileAsItWasAndStartsNoReload) {
  // These three forms are complete, so a save using them gets past the credential checks and is
  // refused for the shape of the document instead.
  const json qq_form{{"appId", "1"}, {"clientSecret", "s"}};
  const json ding_form{{"clientId", "c"}, {"clientSecret", "s"}};
  const json lark_form{{"appId", "a"}, {"appSecret", "s"}};
  // Builds the arguments of a save. Keys in extra land beside platform and form, which is how rows
  // add accountId or agentId. The default is an empty object and not null, because update accepts
  // only objects.
  auto save = [](const char* platform, json form, json extra = json::object()) {
    json args{{"platform", platform}, {"form", std::move(form)}};
    args.update(extra);
    return args;
  };
  // Rows about a bad form mostly use the harmless document {"a":1}. An empty clientSecret is
  // refused even with appSecret "v" beside it: the fallback depends on the key being absent, not
  // on its being blank. The rows with a malformed feishu section pass an accountId, since a save
  // without one replaces the section instead of adding to it. The gateway rows break one level at
  // a time, and the error names the exact path that failed.
  const std::vector<RefusalCase> cases = {
      {"root is an array", "[1,2]", "save_messaging_platform", save("telegram", json::object()), "配置格式错误"},
      {"channels is a text", R"({"channels":"x"})", "save_messaging_platform", save("telegram", json::object()),
       "channels 节点格式错误"},
      {"form is not an object", R"({"a":1})", "save_messaging_platform", save("telegram", json::array()),
       "表单数据格式错误"},
      {"qqbot blank app id", R"({"a":1})", "save_messaging_platform",
       save("qqbot", {{"appId", " \u00a0"}, {"clientSecret", "s"}}), "AppID 不能为空"},
      {"qqbot app id not a text", R"({"a":1})", "save_messaging_platform",
       save("qqbot", {{"appId", 5}, {"clientSecret", "s"}}), "AppID 不能为空"},
      {"qqbot present empty clientSecret is not replaced by appSecret", R"({"a":1})", "save_messaging_platform",
       save("qqbot", {{"appId", "1"}, {"clientSecret", ""}, {"appSecret", "v"}}), "ClientSecret 不能为空"},
      {"qqbot section not an object", R"({"channels":{"qqbot":"x"}})", "save_messaging_platform", save("qqbot", qq_form),
       "qqbot 节点格式错误"},
      {"qqbot accounts not an object", R"({"channels":{"qqbot":{"accounts":[]}}})", "save_messaging_platform",
       save("qqbot", qq_form), "accounts 格式错误"},
      {"qqbot with gateway.http a text", R"({"gateway":{"port":1,"http":"x"}})", "save_messaging_platform",
       save("qqbot", qq_form), "gateway.http 节点格式错误"},
      {"qqbot with plugins.entries.qqbot not an object", R"({"plugins":{"entries":{"qqbot":true}}})",
       "save_messaging_platform", save("qqbot", qq_form), "plugins.entries 条目格式错误"},
      {"feishu without secret", R"({"a":1})", "save_messaging_platform", save("feishu", {{"appId", "a"}}),
       "App ID 和 App Secret 不能为空"},
      {"feishu section not an object (account)", R"({"channels":{"feishu":[]}})", "save_messaging_platform",
       save("feishu", lark_form, {{"accountId", "x"}}), "飞书节点格式错误"},
      {"feishu accounts not an object", R"({"channels":{"feishu":{"accounts":"x"}}})", "save_messaging_platform",
       save("feishu", lark_form, {{"accountId", "x"}}), "accounts 格式错误"},
      {"feishu with plugins an array", R"({"plugins":[]})", "save_messaging_platform", save("feishu", lark_form),
       "plugins 节点格式错误"},
      {"feishu with plugins.allow an object", R"({"plugins":{"allow":{}}})", "save_messaging_platform",
       save("feishu", lark_form), "plugins.allow 节点格式错误"},
      {"dingtalk blank secret", R"({"a":1})", "save_messaging_platform",
       save("dingtalk", {{"clientId", "c"}, {"clientSecret", " "}}), "Client ID 和 Client Secret 不能为空"},
      {"dingtalk with plugins.entries an array", R"({"plugins":{"entries":[]}})", "save_messaging_platform",
       save("dingtalk", ding_form), "plugins.entries 节点格式错误"},
      {"dingtalk with gateway a text", R"({"gateway":"x"})", "save_messaging_platform", save("dingtalk", ding_form),
       "gateway 节点格式错误"},
      {"dingtalk with endpoints a number", R"({"gateway":{"http":{"endpoints":1}}})", "save_messaging_platform",
       save("dingtalk", ding_form), "gateway.http.endpoints 节点格式错误"},
      {"dingtalk with chatCompletions an array", R"({"gateway":{"http":{"endpoints":{"chatCompletions":[]}}}})",
       "save_messaging_platform", save("dingtalk", ding_form), "gateway.http.endpoints.chatCompletions 节点格式错误"},
      {"binding with bindings an object", R"({"bindings":{}})", "save_messaging_platform",
       save("telegram", json::object(), {{"agentId", "main"}}), "bindings 节点格式错误"},
      {"toggle of an unconfigured platform", R"({"channels":{"telegram":{}}})", "toggle_messaging_platform",
       {{"platform", "weixin"}, {"enabled", false}}, "平台 weixin 未配置"},
      {"toggle of a section that is not an object", R"({"channels":{"weixin":"x"}})", "toggle_messaging_platform",
       {{"platform", "weixin"}, {"enabled", true}}, "平台 weixin 未配置"},
      {"binding save with the root a text", R"("x")", "save_agent_binding",
       {{"agentId", "a"}, {"channel", "c"}, {"accountId", nullptr}, {"bindingConfig", json::object()}}, "配置格式错误"},
      {"binding save with bindings a text", R"({"bindings":"x"})", "save_agent_binding",
       {{"agentId", "a"}, {"channel", "c"}, {"accountId", "x"}, {"bindingConfig", json::object()}},
       "bindings 节点格式错误"},
      {"binding delete without a bindings array", R"({"bindings":{"a":1}})", "delete_agent_binding",
       {{"agentId", "a"}, {"channel", "c"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written as raw text and not through write_config, since the check below depends on these
    // exact bytes and some rows have a root that is not an object.
    write_config_text(c.before);
    auto r = call_async(c.command, c.args);
    // An empty expected error selects the success branch, so a row with its error text left out by
    // mistake would demand success.
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << r.error;
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, c.error);
    }
    // Compared as bytes: even a rewrite with the same content would change the spacing and fail.
    EXPECT_EQ(config_text(), c.before);
    // A refused command must not leave a backup copy behind either. The damaged file case further
    // down also relies on there being none.
    EXPECT_FALSE(fs::exists(oc() / "openclaw.json.bak"));
  }

  // Missing and damaged files: the store's texts, nothing written.
  fs::remove(config_path());
  auto missing = call_async("save_messaging_platform", save("telegram", json::object()));
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // reason that follows the prefix is left open.
  EXPECT_EQ(missing.error.rfind("读取配置失败: ", 0), 0u) << missing.error;
  // A save does not create openclaw.json when it is missing, although its arguments are valid.
  EXPECT_FALSE(fs::exists(config_path()));
  // The other commands that change the document must report a missing file in the same way. That
  // includes deleting a binding, which succeeds quietly when the file exists but holds no bindings
  // array.
  for (const auto& [command, args] : std::vector<std::pair<const char*, json>>{
           {"toggle_messaging_platform", {{"platform", "telegram"}, {"enabled", true}}},
           {"remove_messaging_platform", {{"platform", "telegram"}}},
           {"save_agent_binding", {{"agentId", "a"}, {"channel", "c"}, {"bindingConfig", json::object()}}},
           {"delete_agent_binding", {{"agentId", "a"}, {"channel", "c"}}}}) {
    auto r = call_async(command, args);
    EXPECT_EQ(r.error.rfind("读取配置失败: ", 0), 0u) << command << ": " << r.error;
  }
  // Checked once after the loop, because none of the four commands may create the file and a file
  // made by one of them would still be there.
  EXPECT_FALSE(fs::exists(config_path()));
  // The expected text says that the file is damaged and has no backup, which fits the loop above
  // having found no openclaw.json.bak.
  write_config_text("{broken");
  auto damaged = call_async("save_messaging_platform", save("telegram", json::object()));
  EXPECT_EQ(damaged.error.rfind("配置 JSON 损坏且无备份: ", 0), 0u) << damaged.error;
  // The damaged bytes stay as they are, so the user can still repair the file by hand.
  EXPECT_EQ(config_text(), "{broken");

  // A write after them all: its reload is the only one.
  write_config(json{{"channels", {{"telegram", json::object()}}}});
  // The toggle works here because the telegram section exists as an object, even an empty one; an
  // absent section would be refused as not configured.
  ok_async("toggle_messaging_platform", {{"platform", "telegram"}, {"enabled", false}});
  EXPECT_EQ(reloads_after(1), 1);
}

// Covers the order of the steps in a save. The clean-up of old plugin backups touches the disk and
// is not undone when a later step fails, so its place between the document steps decides what a
// refused save leaves behind.
TEST_F(ChannelSave, LegacyBackupsGoEvenWhenTheSaveFailsLater) {
  // One backup is a directory with a file in it and the other a plain file, so the removal has to
  // cope with both. The live qqbot directory stands beside them to show that the match is on the
  // backup names only.
  env_.write(oc() / "extensions/qqbot.__brisvonta_backup/package.json", "{}");
  env_.write(oc() / "extensions/openclaw-qqbot.__brisvonta_backup", "a file");
  env_.write(oc() / "extensions/qqbot/package.json", "{}");
  // The plugin step passes, the chat-completions step fails.
  write_config_text(R"({"gateway":{"http":"x"}})");
  // The legacy clean-up runs after both document steps: a failure before it leaves the backups.
  EXPECT_EQ(error_async("save_messaging_platform",
                        {{"platform", "qqbot"}, {"form", {{"appId", "1"}, {"clientSecret", "s"}}}}),
            "gateway.http 节点格式错误");
  // The save failed at the gateway step, before the clean-up, so the backup must still be there.
  EXPECT_TRUE(fs::exists(oc() / "extensions/qqbot.__brisvonta_backup"));

  // A well-formed document lets the same save pass both document steps and reach the clean-up.
  write_config(json::object());
  ok_async("save_messaging_platform", {{"platform", "qqbot"}, {"form", {{"appId", "1"}, {"clientSecret", "s"}}}});
  EXPECT_FALSE(fs::exists(oc() / "extensions/qqbot.__brisvonta_backup"));
  EXPECT_FALSE(fs::exists(oc() / "extensions/openclaw-qqbot.__brisvonta_backup"));
  // The installed plugin shares the start of its name with a backup and must not be removed with
  // it.
  EXPECT_TRUE(fs::exists(oc() / "extensions/qqbot/package.json"));

  // For Lark the clean-up comes before the binding step, which then fails.
  env_.write(oc() / "extensions/openclaw-lark.__brisvonta_backup/index.js", "x");
  // The number 7 is harmless until the binding step, and that step is reached because the
  // arguments include an agentId.
  write_config_text(R"({"bindings":7})");
  EXPECT_EQ(error_async("save_messaging_platform",
                        {{"platform", "feishu"}, {"form", {{"appId", "a"}, {"appSecret", "s"}}}, {"agentId", "main"}}),
            "bindings 节点格式错误");
  // The backup is gone although the save was refused, while the config file below keeps its bytes:
  // the removal comes first, and the document is not written when a step fails.
  EXPECT_FALSE(fs::exists(oc() / "extensions/openclaw-lark.__brisvonta_backup"));
  EXPECT_EQ(config_text(), R"({"bindings":7})");
  // Only the qqbot save in the middle wrote the file, so neither failed save may have asked for a
  // reload.
  EXPECT_EQ(reloads_after(1), 1);
}

// Checks that reloads are neither merged when writes come close together nor allowed to affect the
// reply.
TEST_F(ChannelSave, OneReloadPerWriteAndARefusedReloadIsStillSuccess) {
  // Toggling needs an existing section, so telegram is set up as an empty object.
  write_config(json{{"channels", {{"telegram", json::object()}}}});
  // Two quick toggles: two restarts.
  auto first = std::async(std::launch::async, [&] {
    return call_async("toggle_messaging_platform", {{"platform", "telegram"}, {"enabled", false}});
  });
  // Runs on the test's own thread while the other toggle may still be under way. Either can finish
  // last, so the final value of "enabled" is not checked.
  auto second = call_async("toggle_messaging_platform", {{"platform", "telegram"}, {"enabled", true}});
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.ok);
  // Each toggle keeps its own restart; folding the two into one would give 1.
  EXPECT_EQ(reloads_after(2), 2);

  // The service manager refuses the restart: the save has replied success all the same.
  platform_->refuse = true;
  EXPECT_EQ(ok_async("save_messaging_platform", {{"platform", "telegram"}, {"form", {{"botToken", "b"}}}}),
            json({{"ok", true}}));
  // The refused restart still counts as an attempt: two from the toggles and one from this save.
  EXPECT_EQ(reloads_after(3), 3);
  // The new token is in the file, so a failed restart does not roll the write back.
  EXPECT_EQ(config()["channels"]["telegram"]["botToken"], "b");
}

// Every save changes one document in one file. If two of them read the same state, the later write
// would erase the section added by the earlier one, so reading, changing and writing must happen
// as one step.
TEST_F(ChannelSave, OverlappingSavesOfDifferentPlatformsAllReachTheFile) {
  // Several rounds give the threads more chances to interleave badly, as a lost update need not
  // show in a single round.
  constexpr int kRounds = 4;
  constexpr int kSaves = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Each round starts from a document without channels, so sections left by the round before
    // cannot hide a loss.
    write_config(json{{"gateway", {{"port", 18789}}}});
    std::vector<std::future<dispatch::Reply>> replies;
    std::vector<std::string> ids;
    for (int i = 0; i < kSaves; ++i) ids.push_back("chat" + std::to_string(i));
    // The first two ids are replaced, giving telegram, qqbot and chat2 to chat7. This mixes
    // platforms that have their own rules with ones whose form is stored as it came.
    ids[0] = "telegram";
    ids[1] = "qqbot";
    for (const auto& id : ids) {
      // A qqbot save is refused without an app id and a secret, so it needs a real form; the
      // others accept any object.
      json form = id == "qqbot" ? json{{"appId", "1"}, {"clientSecret", "s"}} : json{{"n", id}};
      // id and form are captured by value because the task may still run after this pass of the
      // loop has ended and its variables are gone.
      replies.push_back(std::async(std::launch::async, [this, id, form] {
        return call_async("save_messaging_platform", {{"platform", id}, {"form", form}});
      }));
    }
    // Waiting on every future before reading the file is what makes the check below valid, as a
    // save still running could look like a lost one.
    for (auto& r : replies) EXPECT_TRUE(r.get().ok);
    const json channels = config()["channels"];
    for (const auto& id : ids) EXPECT_TRUE(channels.contains(id)) << id << " lost: " << channels.dump();
    // The qqbot save also writes outside "channels", so this shows that its gateway change
    // survived the other saves as well.
    EXPECT_TRUE(config()["gateway"]["http"]["endpoints"]["chatCompletions"]["enabled"].get<bool>());
  }
  // 4 rounds of 8 saves make 32 writes, and overlapping saves must not share a reload.
  EXPECT_EQ(reloads_after(kRounds * kSaves), kRounds * kSaves);
}

}  // namespace
