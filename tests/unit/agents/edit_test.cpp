// The name, emoji and model edits of one agent in openclaw.json, through the dispatcher: the
// bytes written (canonical form), what is kept and replaced, IDENTITY.md moved aside with a copy,
// every failure leaving the file as it was, and the backup folders they share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/agents/agents.hpp"
#include "commands/config/store.hpp"
#include "tests/unit/agents/agent_env.hpp"
#include "tests/unit/support/file_checks.hpp"

namespace {
namespace fs = std::filesystem;
using agent_testing::AgentEnv;
using testing::StartsWith;
using testing_support::mode_of;
using testing_support::slurp;

// "%Y%m%d-%H%M%S" as it is formatted: eight digits, a hyphen, six digits.
bool is_stamp(std::string_view s) {
  // The size test comes first so that s[8] is in range; 15 is 8 + 1 + 6. A numbered folder name, a
  // stamp followed by "-2", has 17 characters and is refused here.
  if (s.size() != 15 || s[8] != '-') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i != 8 && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

class AgentEdit : public testing_support::CommandTest<json> {
 protected:
  fs::path runtime_backups() const { return commands::panel_runtime_dir() / "agent-config-backups"; }
  // Every file below the backup folders, by its path relative to them, with its bytes.
  std::map<std::string, std::string> backed_up() const {
    std::map<std::string, std::string> out;
    // Iterating a folder that does not exist would throw, so a missing root gives an empty map;
    // empty() then means the same for no backup root and for one that holds only folders.
    if (!fs::exists(runtime_backups())) return out;
    for (const auto& e : fs::recursive_directory_iterator(runtime_backups())) {
      if (e.is_regular_file()) out[fs::relative(e.path(), runtime_backups()).string()] = slurp(e.path());
    }
    return out;
  }

  AgentEnv env_;
};

TEST_F(AgentEdit, IdentityWithNothingToChangeRewritesCanonicallyAndRetiresIdentityFile) {
  const fs::path ws = env_.root() / "ws-ops";
  // The input has its keys out of order, uneven spacing and a final line feed, and it puts "ops"
  // second, so the entry must be found by its id.
  env_.write(env_.config(), "{\"zeta\": 1, \"agents\": {\"list\": [{\"id\": \"main\"}, {\"workspace\": \"" +
                                ws.string() +
                                "\", \"id\": \"ops\", \"identity\": {\"emoji\": \"🦊\", \"name\": "
                                "\"Ops\"}}]},\n\"alpha\": [1,{\"b\":2,\"a\":1}]}\n");
  env_.write(ws / "IDENTITY.md", "# Identity\nname: Old\n");

  // An empty name and a null emoji both count as not given: the identity stays as it was, yet the
  // command reports success, writes the file again and retires IDENTITY.md.
  EXPECT_EQ(json(ok("update_agent_identity", {{"id", "ops"}, {"name", ""}, {"emoji", nullptr}})), "已更新");
  // Expected form: object keys sorted at every depth, arrays in their own order, two spaces per
  // level, the emoji as raw UTF-8 and no line feed at the end.
  EXPECT_EQ(slurp(env_.config()),
            "{\n"
            "  \"agents\": {\n"
            "    \"list\": [\n"
            "      {\n"
            "        \"id\": \"main\"\n"
            "      },\n"
            "      {\n"
            "        \"id\": \"ops\",\n"
            "        \"identity\": {\n"
            "          \"emoji\": \"🦊\",\n"
            "          \"name\": \"Ops\"\n"
            "        },\n"
            "        \"workspace\": \"" +
                ws.string() +
                "\"\n"
                "      }\n"
                "    ]\n"
                "  },\n"
                "  \"alpha\": [\n"
                "    1,\n"
                "    {\n"
                "      \"a\": 1,\n"
                "      \"b\": 2\n"
                "    }\n"
                "  ],\n"
                "  \"zeta\": 1\n"
                "}");
  EXPECT_FALSE(fs::exists(ws / "IDENTITY.md"));
  // The removed file is kept in a backup folder of this second, under the agent's id.
  const auto copies = backed_up();
  ASSERT_EQ(copies.size(), 1u);
  const fs::path copy = copies.begin()->first;
  // The path has the form stamp/ops/IDENTITY.md: the first component must be a bare stamp, and
  // lexically_relative takes it off to leave the part under it.
  EXPECT_TRUE(is_stamp(copy.begin()->string()) && copy.lexically_relative(*copy.begin()) == "ops/IDENTITY.md") << copy;
  EXPECT_EQ(copies.begin()->second, "# Identity\nname: Old\n");
  // The configuration store's side effects are not this command's.
  EXPECT_FALSE(fs::exists(commands::openclaw_config_backup_path()));
}

// The rows are built before any environment exists, so entry and defaults hold the tokens ENTRY_WS
// and DEFAULTS_WS where a workspace path belongs; args leaves out the id, which is the same for
// every row.
struct IdentityCase {
  const char* name;
  std::string entry;     // the agent's entry in agents.list, as JSON
  std::string defaults;  // agents.defaults, as JSON
  json args;
  std::string identity;  // the entry's identity afterwards, as JSON
  const char* removed;   // the IDENTITY.md removed: "entry", "defaults" or "none"
};

class AgentIdentity : public AgentEdit, public testing::WithParamInterface<IdentityCase> {};

TEST_P(AgentIdentity, SetsGivenValuesAndRemovesTheRightIdentityFile) {
  const IdentityCase& c = GetParam();
  const fs::path entry_ws = env_.root() / "entry-ws", defaults_ws = env_.root() / "defaults-ws";
  // Takes the text by value and replaces the first occurrence of each token:
  // {"workspace":"ENTRY_WS"} becomes the same object with the real folder. Text without a token,
  // such as "{}", comes back unchanged.
  auto placed = [&](std::string text) {
    for (auto [token, path] : {std::pair{"ENTRY_WS", entry_ws}, std::pair{"DEFAULTS_WS", defaults_ws}}) {
      if (auto at = text.find(token); at != std::string::npos)
        text.replace(at, std::string(token).size(), path.string());
    }
    return text;
  };
  env_.write(env_.config(),
             R"({"agents": {"defaults": )" + placed(c.defaults) + R"(, "list": [)" + placed(c.entry) + "]}}");
  // Both folders get a file in each case, so removing the wrong one, or both, is noticed.
  env_.write(entry_ws / "IDENTITY.md", "entry");
  env_.write(defaults_ws / "IDENTITY.md", "defaults");
  json args = c.args;
  args["id"] = "ops";

  EXPECT_EQ(json(ok("update_agent_identity", args)), "已更新");
  json doc = json::parse(slurp(env_.config()));
  EXPECT_EQ(doc["agents"]["list"][0]["identity"], json::parse(c.identity));
  // This line and the next demand that a file exists exactly when the row does not name it: for
  // "defaults" the entry's file must still be there.
  EXPECT_EQ(fs::exists(entry_ws / "IDENTITY.md"), std::string(c.removed) != "entry");
  EXPECT_EQ(fs::exists(defaults_ws / "IDENTITY.md"), std::string(c.removed) != "defaults");
  EXPECT_EQ(backed_up().size(), std::string(c.removed) == "none" ? 0u : 1u);
}

// The entry's workspace wins whenever it is text, even empty text, and then nothing is removed;
// the one in agents.defaults counts only when the entry has none or holds something else, such as
// 7. A given name is stored untrimmed (" New "), an empty emoji leaves the old one, and an
// identity that is not an object is replaced by one.
INSTANTIATE_TEST_SUITE_P(
    Entries, AgentIdentity,
    testing::Values(
        IdentityCase{"text_identity_replaced",
                     R"({"id":"ops","identity":"x","workspace":"ENTRY_WS"})",
                     "{}",
                     {{"name", "Ops"}},
                     R"({"name":"Ops"})",
                     "entry"},
        IdentityCase{"other_keys_kept_empty_emoji_ignored",
                     R"({"id":"ops","identity":{"name":"Old","emoji":"e","avatar":"a.png"},"workspace":"ENTRY_WS"})",
                     "{}",
                     {{"name", " New "}, {"emoji", ""}},
                     R"({"name":" New ","emoji":"e","avatar":"a.png"})",
                     "entry"},
        IdentityCase{"no_identity_emoji_only",
                     R"({"id":"ops","workspace":"ENTRY_WS"})",
                     "{}",
                     {{"emoji", "🐙"}},
                     R"({"emoji":"🐙"})",
                     "entry"},
        IdentityCase{"defaults_workspace",
                     R"({"id":"ops"})",
                     R"({"workspace":"DEFAULTS_WS"})",
                     {{"name", "N"}},
                     R"({"name":"N"})",
                     "defaults"},
        IdentityCase{"entry_workspace_not_text",
                     R"({"id":"ops","workspace":7})",
                     R"({"workspace":"DEFAULTS_WS"})",
                     {{"name", "N"}},
                     R"({"name":"N"})",
                     "defaults"},
        IdentityCase{"no_workspace_at_all", R"({"id":"ops"})", "{}", {{"name", "N"}}, R"({"name":"N"})", "none"},
        IdentityCase{"empty_workspace",
                     R"({"id":"ops","workspace":""})",
                     R"({"workspace":"DEFAULTS_WS"})",
                     {{"name", "N"}},
                     R"({"name":"N"})",
                     "none"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentEdit, ModelIsReplacedByAPrimaryOnly) {
  // Three shapes of the old value: an object with fallbacks, plain text, and none. Each becomes an
  // object with only a primary, so the fallbacks of "a" are dropped, and "c" shows that an empty
  // model is stored, not ignored as an empty name is.
  env_.write(env_.config(), R"({"agents": {"list": [{"id": "a", "model": {"primary": "p/old", "fallbacks": ["p/x"]}},
    {"id": "b", "model": "p/text"}, {"id": "c"}]}})");
  EXPECT_EQ(json(ok("update_agent_model", {{"id", "a"}, {"model", "p/new"}})), "已更新");
  EXPECT_EQ(json(ok("update_agent_model", {{"id", "b"}, {"model", "q/m"}})), "已更新");
  EXPECT_EQ(json(ok("update_agent_model", {{"id", "c"}, {"model", ""}})), "已更新");
  json list = json::parse(slurp(env_.config()))["agents"]["list"];
  EXPECT_EQ(list[0]["model"], json({{"primary", "p/new"}}));
  EXPECT_EQ(list[1]["model"], json({{"primary", "q/m"}}));
  EXPECT_EQ(list[2]["model"], json({{"primary", ""}}));
  EXPECT_FALSE(fs::exists(commands::openclaw_config_backup_path()));
}

TEST_F(AgentEdit, EditsKeepTheFilesModeAndReplaceItWhole) {
  env_.write(env_.config(), R"({"agents": {"list": [{"id": "a", "workspace": "/nonexistent-ws"}]}})");
  // A mode unlike the usual 0644 or 0600, so a replacement file made with default rights would be
  // noticed.
  fs::permissions(env_.config(), fs::perms(0640));
  struct stat before {};
  ASSERT_EQ(::stat(env_.config().c_str(), &before), 0);
  ok("update_agent_model", {{"id", "a"}, {"model", "p/m"}});
  struct stat after {};
  ASSERT_EQ(::stat(env_.config().c_str(), &after), 0);
  // Two files that exist together on one file system cannot share an inode number, so a new file
  // renamed over the old one changes it, while writing in place keeps it.
  EXPECT_NE(before.st_ino, after.st_ino) << "written in place instead of replaced";
  ok("update_agent_identity", {{"id", "a"}, {"name", "A"}});
  // Checked after both commands, so each of them has to carry the mode over to its new file.
  EXPECT_EQ(mode_of(env_.config()), 0640u);
  for (const auto& e : fs::directory_iterator(env_.openclaw_dir())) {
    EXPECT_THAT(e.path().filename().string(), testing::Not(StartsWith(".openclaw.json"))) << "temporary file left";
  }
}

struct FailureCase {
  const char* name;
  std::optional<std::string> file;  // openclaw.json's bytes; nothing: no file
  std::string id;
  std::string error;  // the text, or its beginning when it ends with "…"
};

class AgentEditFailure : public AgentEdit, public testing::WithParamInterface<FailureCase> {};

TEST_P(AgentEditFailure, BothEditsFailAlikeAndChangeNothing) {
  const FailureCase& c = GetParam();
  const fs::path ws = env_.root() / "ws";
  env_.write(ws / "IDENTITY.md", "keep");
  if (c.file) env_.write(env_.config(), *c.file);
  for (const auto& [command, args] :
       std::vector<std::pair<std::string, json>>{{"update_agent_identity", {{"id", c.id}, {"name", "N"}}},
                                                 {"update_agent_model", {{"id", c.id}, {"model", "p/m"}}}}) {
    const std::string got = error(command, args);
    // "…" takes three bytes in UTF-8, hence the 3. A row such as "读取配置失败: …" fixes only the text
    // before it, since what follows may depend on the system or the parser; the other rows must
    // match in full.
    if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "…") == 0) {
      EXPECT_THAT(got, StartsWith(c.error.substr(0, c.error.size() - 3))) << command;
    } else {
      EXPECT_EQ(got, c.error) << command;
    }
    // Checked inside the loop: the second command runs on the file the first one left, and each
    // must leave it byte for byte.
    EXPECT_EQ(c.file ? std::optional(slurp(env_.config())) : std::nullopt, c.file) << command;
  }
  EXPECT_EQ(slurp(ws / "IDENTITY.md"), "keep");
  EXPECT_TRUE(backed_up().empty());
}

// The rows stop at different steps: reading, parsing, finding agents.list, finding the id. A byte
// order mark is a parse error here, a root that is an array is a format error, ids are matched
// without trimming, and an entry whose id is a number is passed over without failing.
INSTANTIATE_TEST_SUITE_P(
    Files, AgentEditFailure,
    testing::Values(
        FailureCase{"missing_file", std::nullopt, "a", "读取配置失败: …"},
        FailureCase{"byte_order_mark", "\xEF\xBB\xBF{\"agents\": {\"list\": [{\"id\": \"a\"}]}}", "a",
                    "解析 JSON 失败: …"},
        FailureCase{"not_json", "{\"agents\": ", "a", "解析 JSON 失败: …"},
        FailureCase{"no_agents_list", R"({"agents": {"defaults": {}}})", "a", "配置格式错误"},
        FailureCase{"list_not_array", R"({"agents": {"list": {"a": {}}}})", "a", "配置格式错误"},
        FailureCase{"root_not_object", R"([{"id": "a"}])", "a", "配置格式错误"},
        FailureCase{"unknown_id", R"({"agents": {"list": [{"id": "a", "workspace": "WS"}]}})", "b", "Agent「b」不存在"},
        FailureCase{"id_not_trimmed", R"({"agents": {"list": [{"id": "a"}, {"id": 5}]}})", " a", "Agent「 a」不存在"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentEdit, BackupFoldersOfOneSecondAreNumbered) {
  // Claims made within one second share the stamp and are numbered; retried across a second's edge.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const fs::path first = commands::claim_agent_config_backup_dir();
    const fs::path second = commands::claim_agent_config_backup_dir();
    const fs::path third = commands::claim_agent_config_backup_dir();
    EXPECT_TRUE(fs::is_directory(first) && fs::is_directory(second) && fs::is_directory(third));
    EXPECT_EQ(first.parent_path(), runtime_backups());
    ASSERT_TRUE(is_stamp(first.filename().string())) << first;
    // A result of 0 from rfind(..., 0) means the name has that prefix. When the clock passes to
    // the next second between claims, a later name does not begin with the first stamp, and the
    // numbers below would not hold.
    if (second.filename().string().rfind(first.filename().string(), 0) != 0 ||
        third.filename().string().rfind(first.filename().string(), 0) != 0) {
      continue;
    }
    EXPECT_EQ(second.filename(), first.filename().string() + "-2");
    EXPECT_EQ(third.filename(), first.filename().string() + "-3");
    return;
  }
  FAIL() << "three claims never fell within one second";
}

TEST_F(AgentEdit, IdentityFileStaysWhenNoCopyCanBeMade) {
  const fs::path ws = env_.root() / "ws";
  env_.write(env_.config(), R"({"agents": {"list": [{"id": "a", "workspace": ")" + ws.string() + R"("}]}})");
  env_.write(ws / "IDENTITY.md", "only copy");
  // The backup root is taken by a file: no folder, no copy.
  env_.write(runtime_backups(), "not a folder");
  // The edit still succeeds and the identity is written; only the removal is given up, because
  // IDENTITY.md may go only when its copy exists.
  EXPECT_EQ(json(ok("update_agent_identity", {{"id", "a"}, {"name", "N"}})), "已更新");
  EXPECT_EQ(json::parse(slurp(env_.config()))["agents"]["list"][0]["identity"], json({{"name", "N"}}));
  EXPECT_EQ(slurp(ws / "IDENTITY.md"), "only copy");
}

}  // namespace
