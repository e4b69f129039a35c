// Reading a platform's form values back, listing the configured platforms, removing a platform or
// one account with its bindings, and switching a platform on and off.
#include <gtest/gtest.h>

#include "commands/messaging/messaging.hpp"
#include "tests/unit/messaging/messaging_env.hpp"

namespace {
using messaging_testing::MessagingTest;

// Gives these tests a suite name of their own on top of the shared messaging environment.
class ChannelRead : public MessagingTest {};

// One configuration, the platform and account to read from it, and the complete reply expected.
// The reply is compared exactly, so a value that should have been left out fails the case.
struct ReadCase {
  const char* name;
  json document;
  const char* platform;
  json account;  // null: not given
  json reply;
};

// Runs each case through both the dispatcher command and the C++ function, so the two cannot drift
// apart. The replies for a missing section differ by platform: feishu and dingtalk still carry an
// empty "values" object, while the others shown give "exists": false alone.
TEST_F(ChannelRead, ReadsEachSourceOfTheFormValues) {
  const json qq_accounts{{"accounts", {{"a", {{"appId", "A"}, {"clientSecret", "SA"}}}, {"nul", nullptr}}}};
  // For qqbot a named account is read alone, without falling back. Without one, the section's own
  // credentials come first, then the "default" account. A token fills what is missing: " 1001 :
  // se:cret " splits at the first colon into "1001" and "se:cret". An unknown feishu account falls
  // back to the section, which counts as existing only with an app id. For dingtalk the gateway's
  // auth mode decides whether the token or the password is returned; the gateway's value replaces
  // the stored one unless it is blank. Values that are not text are skipped.
  const std::vector<ReadCase> cases = {
      {"qqbot: the section's own credentials",
       {{"channels", {{"qqbot", {{"appId", "top"}, {"appSecret", "ts"}}}}}},
       "qqbot",
       nullptr,
       {{"exists", true}, {"values", {{"appId", "top"}, {"clientSecret", "ts"}}}}},
      {"qqbot: without top-level credentials the default account",
       {{"channels",
         {{"qqbot", {{"appId", " "}, {"accounts", {{"default", {{"appId", "D"}, {"clientSecret", "DS"}}}}}}}}}},
       "qqbot",
       nullptr,
       {{"exists", true}, {"values", {{"appId", "D"}, {"clientSecret", "DS"}}}}},
      {"qqbot: only a stored token, split at the first colon and trimmed",
       {{"channels", {{"qqbot", {{"token", " 1001 : se:cret "}}}}}},
       "qqbot",
       nullptr,
       {{"exists", true}, {"values", {{"appId", "1001"}, {"clientSecret", "se:cret"}}}}},
      {"qqbot: a present clientSecret hides appSecret, the token fills in",
       {{"channels", {{"qqbot", {{"appId", "X"}, {"clientSecret", ""}, {"appSecret", "no"}, {"token", "X:tok"}}}}}},
       "qqbot",
       nullptr,
       {{"exists", true}, {"values", {{"appId", "X"}, {"clientSecret", "tok"}}}}},
      {"qqbot: no credential anywhere",
       {{"channels", {{"qqbot", {{"enabled", true}, {"accounts", {{"other", {{"appId", "o"}}}}}}}}}},
       "qqbot",
       nullptr,
       {{"exists", false}}},
      {"qqbot: the account asked for", {{"channels", {{"qqbot", qq_accounts}}}}, "qqbot", "a",
       {{"exists", true}, {"values", {{"appId", "A"}, {"clientSecret", "SA"}}}}},
      {"qqbot: an account that does not exist", {{"channels", {{"qqbot", qq_accounts}}}}, "qqbot", "zz",
       {{"exists", false}}},
      {"qqbot: an account looked up as sent, not trimmed", {{"channels", {{"qqbot", qq_accounts}}}}, "qqbot", " a",
       {{"exists", false}}},
      {"qqbot: no section", json::object(), "qqbot", nullptr, {{"exists", false}}},
      {"feishu: account values and the section's domain",
       {{"channels",
         {{"feishu", {{"domain", "lark"}, {"appId", "top"}, {"accounts", {{"a", {{"appId", "fa"}, {"appSecret", 3}}}}}}}}}},
       "feishu",
       "a",
       {{"exists", true}, {"values", {{"appId", "fa"}, {"domain", "lark"}}}}},
      {"feishu: an unknown account falls back to a section with an app id",
       {{"channels", {{"feishu", {{"appId", "top"}, {"appSecret", "ts"}}}}}},
       "feishu",
       "nope",
       {{"exists", true}, {"values", {{"appId", "top"}, {"appSecret", "ts"}}}}},
      {"feishu: an unknown account and a section without app id",
       {{"channels", {{"feishu", {{"domain", "feishu"}}}}}},
       "feishu",
       "nope",
       {{"exists", false}, {"values", {{"domain", "feishu"}}}}},
      {"feishu: no section", json::object(), "feishu", nullptr, {{"exists", false}, {"values", json::object()}}},
      {"discord: guild with only the wildcard channel",
       {{"channels",
         {{"discord",
           {{"token", "t"}, {"guilds", {{"g", {{"channels", {{"*", {{"allow", true}}}}}}}, {"h", json::object()}}}}}}}},
       "discord",
       nullptr,
       {{"exists", true}, {"values", {{"token", "t"}, {"guildId", "g"}}}}},
      {"discord: the first channel other than the wildcard",
       {{"channels", {{"discord", {{"guilds", {{"g", {{"channels", {{"*", 1}, {"c", 1}, {"d", 1}}}}}}}}}}}},
       "discord",
       nullptr,
       {{"exists", true}, {"values", {{"guildId", "g"}, {"channelId", "c"}}}}},
      {"discord: no section", json::object(), "discord", nullptr, {{"exists", false}}},
      {"telegram: allowFrom texts joined, others skipped",
       {{"channels", {{"telegram", {{"botToken", "b"}, {"allowFrom", {"1", 2, "3"}}}}}}},
       "telegram",
       nullptr,
       {{"exists", true}, {"values", {{"botToken", "b"}, {"allowedUsers", "1, 3"}}}}},
      {"telegram: an empty allowFrom",
       {{"channels", {{"telegram", {{"allowFrom", json::array()}}}}}},
       "telegram",
       nullptr,
       {{"exists", true}, {"values", {{"allowedUsers", ""}}}}},
      {"telegram: no section", json::object(), "telegram", nullptr, {{"exists", false}}},
      {"dingtalk: token mode takes the gateway's token, trimmed, and drops the password",
       {{"gateway", {{"auth", {{"mode", " token "}, {"token", "  gt  "}}}}},
        {"channels",
         {{"dingtalk-connector",
           {{"clientId", "c"}, {"clientSecret", "s"}, {"gatewayToken", "old"}, {"gatewayPassword", "pw"}}}}}},
       "dingtalk",
       nullptr,
       {{"exists", true}, {"values", {{"clientId", "c"}, {"clientSecret", "s"}, {"gatewayToken", "gt"}}}}},
      {"dingtalk: password mode with a blank gateway password keeps the section's",
       {{"gateway", {{"auth", {{"mode", "password"}, {"password", " "}}}}},
        {"channels", {{"dingtalk-connector", {{"gatewayToken", "t"}, {"gatewayPassword", "pw"}}}}}},
       "dingtalk-connector",
       nullptr,
       {{"exists", true}, {"values", {{"gatewayPassword", "pw"}}}}},
      {"dingtalk: no section", json::object(), "dingtalk", nullptr, {{"exists", false}, {"values", json::object()}}},
      {"weixin: every text but enabled",
       {{"channels", {{"openclaw-weixin", {{"enabled", "yes"}, {"a", "x"}, {"n", 1}}}}}},
       "weixin",
       nullptr,
       {{"exists", true}, {"values", {{"a", "x"}}}}},
      {"another platform whose section is not an object",
       {{"channels", {{"slack", 5}}}},
       "slack",
       nullptr,
       {{"exists", true}, {"values", json::object()}}},
      {"another platform without a section", {{"channels", 5}}, "slack", nullptr, {{"exists", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.document);
    // Kept to show below that neither way of reading rewrites the file.
    const std::string before = config_text();
    // A case without an account sends "accountId" as null, which must act as if it were not given.
    EXPECT_EQ(ok_async("read_platform_config", {{"platform", c.platform}, {"accountId", c.account}}), c.reply);
    // The operation answers the same as the command.
    std::optional<std::string> account;
    // The function takes an optional instead of JSON, so a null account stays an empty optional.
    if (c.account.is_string()) account = c.account.get<std::string>();
    EXPECT_EQ(json(commands::read_platform_config(c.platform, account)), c.reply);
    EXPECT_EQ(config_text(), before);
  }
  // Reading must not reload anything, whatever the number of cases.
  EXPECT_EQ(reloads_after(0), 0);
}

TEST_F(ChannelRead, WhatIsSavedReadsBack) {
  write_config(json::object());
  // Saved without a channelId, and none may come back: a wildcard channel entry must not show up
  // in the form as a channel.
  ok_async("save_messaging_platform", {{"platform", "discord"}, {"form", {{"token", "t"}, {"guildId", "g"}}}});
  EXPECT_EQ(ok_async("read_platform_config", {{"platform", "discord"}}),
            json({{"exists", true}, {"values", {{"token", "t"}, {"guildId", "g"}}}}));
  ok_async("save_messaging_platform",
           {{"platform", "discord"}, {"form", {{"token", "t"}, {"guildId", "g"}, {"channelId", "c"}}}});
  EXPECT_EQ(ok_async("read_platform_config", {{"platform", "discord"}})["values"]["channelId"], "c");
  // The text is split at commas, the parts are trimmed and blank ones dropped, so " 1, ,2," reads
  // back as "1, 2".
  ok_async("save_messaging_platform", {{"platform", "telegram"}, {"form", {{"allowedUsers", " 1, ,2,"}}}});
  EXPECT_EQ(ok_async("read_platform_config", {{"platform", "telegram"}})["values"]["allowedUsers"], "1, 2");
  // Saved under an account, so the values have to be read back with the same accountId.
  ok_async("save_messaging_platform",
           {{"platform", "qqbot"}, {"form", {{"appId", "9"}, {"clientSecret", "z"}}}, {"accountId", "bot2"}});
  EXPECT_EQ(ok_async("read_platform_config", {{"platform", "qqbot"}, {"accountId", "bot2"}}),
            json({{"exists", true}, {"values", {{"appId", "9"}, {"clientSecret", "z"}}}}));
  // Four saves, four reloads; the reads between them add none.
  EXPECT_EQ(reloads_after(4), 4);
}

TEST_F(ChannelRead, ListsSectionsInKeyOrderUnderTheirPlatformIds) {
  // Only the boolean false switches a platform off. The text "false", a missing switch and a
  // section that is not an object all count as enabled.
  write_config(json{{"channels",
                     {{"telegram", {{"enabled", "false"}}},
                      {"openclaw-weixin", {{"enabled", false}}},
                      {"dingtalk-connector", json::object()},
                      {"broken", "text"},
                      {"qqbot",
                       {{"enabled", true},
                        {"accounts", {{"z", {{"appId", "Z"}}}, {"a", {{"appId", 5}}}, {"m", "not an object"}}}}}}}});
  // The order follows the storage keys, not the ids shown: "openclaw-weixin" sorts between
  // "dingtalk-connector" and "qqbot", so "weixin" comes third. Accounts are sorted as well, and
  // "appId" appears only where it is text, so the number 5 is left out.
  EXPECT_EQ(ok_async("list_configured_platforms"),
            json::parse(R"([
              {"id": "broken", "enabled": true, "accounts": []},
              {"id": "dingtalk", "enabled": true, "accounts": []},
              {"id": "weixin", "enabled": false, "accounts": []},
              {"id": "qqbot", "enabled": true, "accounts": [{"accountId": "a"}, {"accountId": "m"},
                                                           {"accountId": "z", "appId": "Z"}]},
              {"id": "telegram", "enabled": true, "accounts": []}
            ])"));
  // Channels of the wrong type, no channels and a root that is not an object all give an empty
  // list, not an error.
  for (const char* doc : {R"({"channels": []})", R"({"other": 1})", R"([1])"}) {
    write_config_text(doc);
    EXPECT_EQ(ok_async("list_configured_platforms"), json::array()) << doc;
  }
}

TEST_F(ChannelRead, RemovingAPlatformOrOneAccountTakesItsBindings) {
  // Three feishu records with no account, "x" and "y", one of another platform, and two malformed
  // entries that no removal may touch. The last one has "feishu" as a plain text match, which does
  // not count as a binding to the channel.
  const json bindings = json::parse(R"([
    {"type": "route", "agentId": "a1", "match": {"channel": "feishu"}},
    {"type": "route", "agentId": "a2", "match": {"channel": "feishu", "accountId": "x"}},
    {"type": "route", "agentId": "a3", "match": {"channel": "feishu", "accountId": "y"}},
    {"type": "route", "agentId": "a4", "match": {"channel": "telegram"}},
    "kept as it is",
    {"agentId": "a5", "match": "feishu"}
  ])");
  const json channels{{"feishu", {{"accounts", {{"x", {{"appId", "1"}}}, {"y", {{"appId", "2"}}}}}}},
                      {"telegram", json::object()}};
  write_config(json{{"channels", channels}, {"bindings", bindings}});

  // The account is trimmed to "x". Its entry goes, and with it only the binding that names it.
  ok_async("remove_messaging_platform", {{"platform", "feishu"}, {"accountId", " x "}});
  json after = config();
  EXPECT_EQ(after["channels"]["feishu"], json({{"accounts", {{"y", {{"appId", "2"}}}}}}));
  // Position 0 stays: a binding to feishu without an account does not belong to account "x".
  EXPECT_EQ(after["bindings"], json({bindings[0], bindings[2], bindings[3], bindings[4], bindings[5]}));

  // A blank account means the whole platform, so the section goes along with the remaining feishu
  // bindings, with or without an account.
  ok_async("remove_messaging_platform", {{"platform", "feishu"}, {"accountId", " "}});
  after = config();
  EXPECT_FALSE(after["channels"].contains("feishu"));
  EXPECT_EQ(after["bindings"], json({bindings[3], bindings[4], bindings[5]}));

  // Nothing left to remove: written and reloaded all the same.
  ok_async("remove_messaging_platform", {{"platform", "dingtalk"}});
  // The telegram section has to survive all three removals.
  EXPECT_EQ(config()["channels"], json({{"telegram", json::object()}}));
  // Three removals, three reloads, the one that found nothing included.
  EXPECT_EQ(reloads_after(3), 3);
}

TEST_F(ChannelRead, TogglesOnlyTheTopLevelSwitchUnderTheStorageKey) {
  // The account has a switch of its own, so the test can tell whether the change stays at the top
  // level.
  write_config(json{{"channels", {{"openclaw-weixin", {{"enabled", true}, {"accounts", {{"a", {{"enabled", true}}}}}}}}}});
  EXPECT_EQ(ok_async("toggle_messaging_platform", {{"platform", "weixin"}, {"enabled", false}}), json({{"ok", true}}));
  // The page id "weixin" is turned into the storage key, and the account's switch stays true.
  EXPECT_EQ(config()["channels"]["openclaw-weixin"],
            json({{"enabled", false}, {"accounts", {{"a", {{"enabled", true}}}}}}));
  EXPECT_EQ(reloads_after(1), 1);
}

TEST(MessagingKeys, StorageKeysAndTheirWayBack) {
  // Each row gives an id, its storage key and the id made from that key. The way back need not
  // return the input: "dingtalk-connector" is already a storage key and comes back as "dingtalk".
  // Names are matched exactly, so "Telegram" and " feishu" pass through with their case and blank
  // unchanged.
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"qqbot", "qqbot", "qqbot"},
      {"dingtalk", "dingtalk-connector", "dingtalk"},
      {"dingtalk-connector", "dingtalk-connector", "dingtalk"},
      {"weixin", "openclaw-weixin", "weixin"},
      {"openclaw-weixin", "openclaw-weixin", "weixin"},
      {"Telegram", "Telegram", "Telegram"},
      {" feishu", " feishu", " feishu"},
  };
  for (const auto& [id, key, back] : rows) {
    EXPECT_EQ(commands::platform_storage_key(id), key) << id;
    EXPECT_EQ(commands::platform_id_for_key(key), back) << id;
  }
}

TEST(MessagingKeys, GatewayAuthValueAndQqCredentialTest) {
  // One usable text, one made of blanks and one of the wrong type. Only the first gives a value,
  // trimmed from " t " to "t"; the others count as not set.
  const json doc{{"gateway", {{"auth", {{"token", " t "}, {"password", " \t"}, {"mode", 1}}}}}};
  EXPECT_EQ(commands::gateway_auth_value(doc, "token"), "t");
  EXPECT_EQ(commands::gateway_auth_value(doc, "password"), std::nullopt);
  EXPECT_EQ(commands::gateway_auth_value(doc, "mode"), std::nullopt);
  // A gateway that is not an object is treated as a missing value, not as an error.
  EXPECT_EQ(commands::gateway_auth_value(json{{"gateway", "x"}}, "token"), std::nullopt);

  // Any one credential is enough, but it must be text and not blank. A clientSecret that is
  // present hides appSecret even when it is null, the same precedence that reading the form
  // follows.
  const std::vector<std::pair<json, bool>> rows = {
      {{{"appId", " x "}}, true},
      {{{"appId", "  "}}, false},
      {{{"clientSecret", "s"}}, true},
      {{{"appSecret", "s"}}, true},
      {{{"clientSecret", nullptr}, {"appSecret", "s"}}, false},
      {{{"token", "a:b"}}, true},
      {{{"token", 5}, {"enabled", true}}, false},
      {json("appId"), false},
  };
  for (const auto& [node, expected] : rows) EXPECT_EQ(commands::qqbot_channel_has_credentials(node), expected) << node;
}

TEST(MessagingKeys, ChatCompletionsSwitchKeepsTheGatewaysOtherKeys) {
  // The port and the "responses" endpoint are neighbours at two different depths, which shows that
  // the missing switch is merged in without replacing the objects around it.
  json doc{{"gateway", {{"port", 1}, {"http", {{"endpoints", {{"responses", {{"enabled", false}}}}}}}}}};
  commands::ensure_chat_completions_enabled(doc);
  EXPECT_EQ(doc, json::parse(R"({"gateway": {"port": 1, "http": {"endpoints": {
    "responses": {"enabled": false}, "chatCompletions": {"enabled": true}}}}})"));
  json array = json::array();
  // Caught by hand because the message is checked as well as the exception type.
  try {
    commands::ensure_chat_completions_enabled(array);
    // Reached only when nothing was thrown; without it the test would pass silently in that case.
    ADD_FAILURE() << "no failure";
  } catch (const dispatch::CommandError& e) {
    EXPECT_STREQ(e.what(), "配置格式错误");
  }
}

}  // namespace
