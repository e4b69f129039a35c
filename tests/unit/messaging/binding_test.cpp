// Route bindings through the dispatcher: the record built from the page's binding settings, insert
// or replace by (agent, channel, account), the warnings about channels and accounts that are not
// set up, deletion, and the list.
#include <gtest/gtest.h>

#include "commands/messaging/messaging.hpp"
#include "tests/unit/messaging/messaging_env.hpp"

namespace {
using messaging_testing::MessagingTest;

// Saves bindings through the dispatcher and reads them back from the configuration, so the tests
// check the stored records and not only the replies. Each test writes its own starting
// configuration, and expected records are built with route().
class Bindings : public MessagingTest {
 protected:
  // Passing nullptr as the account sends a JSON null, which the tests use for "no account"; blank
  // text is treated the same way.
  json save(const std::string& agent, const std::string& channel, json account, json config = json::object()) {
    return ok_async("save_agent_binding",
                    {{"agentId", agent}, {"channel", channel}, {"accountId", account}, {"bindingConfig", config}});
  }
  json bindings() { return config()["bindings"]; }
};

// The shape of a record as a save writes it. Comparisons are exact, so a leftover key in a stored
// record fails the test.
json route(const std::string& agent, json match) {
  return json{{"type", "route"}, {"agentId", agent}, {"match", std::move(match)}};
}

TEST_F(Bindings, PeerAndFurtherKeysOfTheBindingSettings) {
  struct Row {
    const char* name;
    json config;
    json match;
  };
  // A text peer becomes kind "direct", and an object peer keeps only kind and id, with an empty
  // kind read as "direct". A peer without a usable id is left out entirely. In the row with
  // "accountId": "y" the argument is null, so the stored match has no account at all: the setting
  // does not step in for it.
  const std::vector<Row> rows = {
      {"peer text", {{"peer", "12345"}}, {{"channel", "qqbot"}, {"peer", {{"kind", "direct"}, {"id", "12345"}}}}},
      {"peer object", {{"peer", {{"kind", "group"}, {"id", "g1"}, {"x", 1}}}},
       {{"channel", "qqbot"}, {"peer", {{"kind", "group"}, {"id", "g1"}}}}},
      {"peer object with an empty kind", {{"peer", {{"kind", ""}, {"id", "g1"}}}},
       {{"channel", "qqbot"}, {"peer", {{"kind", "direct"}, {"id", "g1"}}}}},
      {"peer object with an empty id", {{"peer", {{"kind", "group"}, {"id", ""}}}}, {{"channel", "qqbot"}}},
      {"peer number", {{"peer", 5}}, {{"channel", "qqbot"}}},
      {"peer empty text", {{"peer", ""}}, {{"channel", "qqbot"}}},
      {"channel and account of the arguments win, other keys copied",
       {{"channel", "x"}, {"accountId", "y"}, {"priority", 2}},
       {{"channel", "qqbot"}, {"priority", 2}}},
      {"settings that are not an object", json::array({1}), {{"channel", "qqbot"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Starting from an empty document makes the saved record the only one, so the whole array can
    // be compared.
    write_config(json::object());
    // There is no qqbot section here, yet no warning is expected, because the checks are skipped
    // when no account is given.
    EXPECT_EQ(save("main", "qqbot", nullptr, row.config), json({{"ok", true}, {"warnings", json::array()}}));
    EXPECT_EQ(bindings(), json::array({route("main", row.match)}));
  }
  // One reload is expected for each save, eight in all.
  EXPECT_EQ(reloads_after(static_cast<int>(rows.size())), static_cast<int>(rows.size()));
}

TEST_F(Bindings, InsertOrReplaceByAgentChannelAndAccount) {
  // The positions matter below: 0 is not an object, 1 and 3 both count as agent "a" without an
  // account, 2 has the account "acc", and 4 belongs to agent "b" with a foreign type.
  write_config(json{{"bindings",
                     {"not a record",
                      route("a", {{"channel", "tg"}, {"accountId", 7}}),  // no text account: no account
                      route("a", {{"channel", "tg"}, {"accountId", "acc"}}),
                      route("a", {{"channel", "tg"}}),
                      {{"type", "other"}, {"agentId", "b"}, {"match", {{"channel", "tg"}}}, {"extra", true}}}}});
  // A blank account is no account: replaces the first record without a text account, in place.
  save("a", "tg", "  ", {{"peer", "p"}});
  // Only position 1 changes, although position 3 has the same identity, and its numeric account 7
  // is gone. The records around it keep their places.
  json expected = json::array({"not a record",
                               route("a", {{"channel", "tg"}, {"peer", {{"kind", "direct"}, {"id", "p"}}}}),
                               route("a", {{"channel", "tg"}, {"accountId", "acc"}}), route("a", {{"channel", "tg"}}),
                               {{"type", "other"}, {"agentId", "b"}, {"match", {{"channel", "tg"}}}, {"extra", true}}});
  EXPECT_EQ(bindings(), expected);

  // Saved again without a peer: the peer is gone.
  save("a", "tg", nullptr);
  // A save replaces the record instead of merging into it, so settings that are not sent again are
  // lost.
  expected[1] = route("a", {{"channel", "tg"}});
  EXPECT_EQ(bindings(), expected);

  // Another agent on the same channel and account: a record of its own. A record the panel did not
  // write but with the same identity is replaced whole.
  save("b", "tg", nullptr);
  // The type is not part of the identity: the record of type "other" matches, becomes a "route"
  // and loses its "extra" key.
  expected[4] = route("b", {{"channel", "tg"}});
  EXPECT_EQ(bindings(), expected);
  save("c", "tg", " acc ");
  // No record of agent "c" exists, so the new one goes to the end, with the account trimmed from "
  // acc " to "acc".
  expected.push_back(route("c", {{"channel", "tg"}, {"accountId", "acc"}}));
  EXPECT_EQ(bindings(), expected);

  // Delete without an account takes every record of the agent and channel without a text account.
  EXPECT_EQ(ok_async("delete_agent_binding", {{"agentId", "a"}, {"channel", "tg"}}), json({{"ok", true}}));
  // Positions 1 and 3 are both removed, whereas a save replaces only the first match. Position 2
  // stays because it names an account.
  EXPECT_EQ(bindings(), json::array({expected[0], expected[2], expected[4], expected[5]}));
  // Deleting what is not there still writes and reloads.
  EXPECT_EQ(ok_async("delete_agent_binding", {{"agentId", "zz"}, {"channel", "tg"}, {"accountId", "q"}}),
            json({{"ok", true}}));
  // Four saves and two deletions, the one that matched nothing included.
  EXPECT_EQ(reloads_after(6), 6);
}

TEST_F(Bindings, WarnsAboutChannelsAndAccountsThatAreNotSetUpButSavesAnyway) {
  struct Row {
    const char* name;
    json channels;
    json account;
    json warnings;
  };
  // The braces make an array of one text, the form in which the reply carries its warnings.
  const json no_channel = {"渠道「qqbot」尚未接入（channels.qqbot 不存在），该绑定可能无法正常工作。"};
  const json no_account = {"账号「acc」在 channels.qqbot.accounts 下未找到对应配置，绑定可能无法正常路由消息。"};
  // An account counts as set up when it has a non-empty appId or a token; a botToken alone is not
  // enough. When the channel itself is missing, only that is reported and not the account as well.
  // A blank account skips both checks.
  const std::vector<Row> rows = {
      {"no channels at all", nullptr, "acc", no_channel},
      {"channels not an object", "x", " acc ", no_channel},
      {"channel without accounts", {{"qqbot", {{"appId", "1"}}}}, "acc", no_account},
      {"account with other keys only", {{"qqbot", {{"accounts", {{"acc", {{"botToken", "b"}}}}}}}}, "acc", no_account},
      {"account with an empty app id", {{"qqbot", {{"accounts", {{"acc", {{"appId", ""}}}}}}}}, "acc", no_account},
      {"account with an app id", {{"qqbot", {{"accounts", {{"acc", {{"appId", "1"}}}}}}}}, "acc", json::array()},
      {"account with a token", {{"qqbot", {{"accounts", {{"acc", {{"token", "t"}}}}}}}}, "acc", json::array()},
      {"no account: nothing looked at", nullptr, " ", json::array()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    json doc = json::object();
    // A null row leaves the key out of the document, which is a different case from a "channels"
    // value of the wrong type.
    if (!row.channels.is_null()) doc["channels"] = row.channels;
    write_config(doc);
    EXPECT_EQ(save("main", "qqbot", row.account), json({{"ok", true}, {"warnings", row.warnings}}));
    // The binding is stored even when the reply carries a warning.
    EXPECT_EQ(bindings().size(), 1u);
  }
  EXPECT_EQ(reloads_after(static_cast<int>(rows.size())), static_cast<int>(rows.size()));
}

TEST_F(Bindings, ListGivesTheArrayAsStored) {
  // The number 1 is not a valid record but is still returned: the list does not filter.
  write_config(json{{"bindings", {1, {{"agentId", "x"}}}}});
  EXPECT_EQ(ok_async("list_all_bindings"), json({{"bindings", {1, {{"agentId", "x"}}}}}));
  // Here "bindings" is an object, not an array, and is answered with an empty list, just like the
  // document below whose root is an array.
  write_config(json{{"bindings", {{"a", 1}}}});
  EXPECT_EQ(ok_async("list_all_bindings"), json({{"bindings", json::array()}}));
  write_config_text("[]");
  EXPECT_EQ(ok_async("list_all_bindings"), json({{"bindings", json::array()}}));
}

TEST(CreateAgentBinding, LeavesTheDocumentUnchangedOnFailure) {
  // Two failures: a root that is not an object, and "bindings" that is not an array. Comparing
  // with the copy shows that nothing was changed before the throw.
  for (json doc : {json::array(), json{{"bindings", "x"}}}) {
    const json before = doc;
    EXPECT_THROW(commands::create_agent_binding(doc, "a", "c", "acc"), dispatch::CommandError);
    EXPECT_EQ(doc, before);
  }
  json doc = json::object();
  // The account is an ideographic space, which counts as blank, so no accountId is stored. The
  // agent id keeps its blanks: this function does not trim it.
  commands::create_agent_binding(doc, " a ", "C", "\u3000");
  EXPECT_EQ(doc, json({{"bindings", {route(" a ", {{"channel", "C"}})}}}));
}

}  // namespace
