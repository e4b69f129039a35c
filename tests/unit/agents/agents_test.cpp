// The agent list, creation and deletion through the dispatcher, against the fake `openclaw`: what
// it is run with (the argument vectors it logs), what it printed as the result, every failure
// text, and the ids that never reach it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/agents/agents.hpp"
#include "dispatch/command.hpp"
#include "tests/unit/agents/agent_env.hpp"

namespace {
namespace fs = std::filesystem;
using agent_testing::AgentEnv;
using testing::StartsWith;

// The ESC byte that opens terminal colour and cursor sequences.
const std::string kEsc = "\x1b";

// Shared base of the suites below. gtest builds a new fixture for each test, so the fake program,
// its log and its canned answers are set up afresh and no test sees the calls of another.
class AgentRegistry : public testing_support::CommandTest<json> {
 protected:
  // What a command body threw.
  template <typename F>
  std::string failure_of(F&& body) {
    try {
      body();
    } catch (const dispatch::CommandError& e) {
      return e.what();
    }
    return "<no failure>";
  }

  AgentEnv env_;
};

// ---- list_agents -----------------------------------------------------------------------------------

struct ListCase {
  // Becomes the end of the test's name, so it may hold just letters, digits and underscores.
  const char* name;
  std::string out, err;
  int code;
  // Its presence picks the branch of the test: with a value the command must succeed and `error`
  // is not looked at.
  std::optional<json> value;  // else `error`
  std::string error;
};

// The parameter comes in through WithParamInterface because AgentRegistry already brings the gtest
// base class; TestWithParam would add a second one.
class AgentListing : public AgentRegistry, public testing::WithParamInterface<ListCase> {};

TEST_P(AgentListing, PassesTheFirstJsonValueOnOrFails) {
  const ListCase& c = GetParam();
  env_.answer("agents_list_--json", c.out, c.err, c.code);
  auto r = call_async("list_agents");
  if (c.value) {
    ASSERT_TRUE(r.ok) << r.error;
    // Compared as parsed JSON, so the line breaks and indentation of the printed text play no
    // part.
    EXPECT_EQ(json(r.value), *c.value);
  } else {
    ASSERT_FALSE(r.ok) << r.value.dump();
    EXPECT_EQ(r.error, c.error);
  }
  // Checked after both branches: a failing case must also have run the program exactly once, with
  // no retry.
  EXPECT_EQ(env_.argvs(), std::vector<json>({json{"agents", "list", "--json"}}));
}

// The entries differ in their fields on purpose: "main" has no model and "ops" has no isDefault.
// The expected result is this same value, so a command that filled in or dropped a field would
// fail.
const json kTwo = json::parse(
    R"([{"id":"main","isDefault":true,"workspace":"/w/main"},{"id":"ops","identityName":"Ops, Ops2","model":"p/m"}])");

// The noise contains brackets of its own: the colour codes and "[plugins] loaded 3" both hold a
// "[" that starts no valid JSON, so the search must go on to the real array. In the last case exit
// code 1 outweighs the good JSON on standard output; the text comes from standard error with its
// spaces and newline kept, and the byte FF turned into U+FFFD (EF BF BD).
INSTANTIATE_TEST_SUITE_P(
    Outputs, AgentListing,
    testing::Values(
        ListCase{"clean", kTwo.dump(2) + "\n", "", 0, kTwo, ""},
        ListCase{"colour_and_npm_lines_before",
                 kEsc + "[33mnpm WARN config\n" + kEsc + "[0madded 1 package in 2s\n" + kEsc + "[?25l" + kTwo.dump() +
                     kEsc + "[?25h\n",
                 "", 0, kTwo, ""},
        ListCase{"log_lines_around", "[plugins] loaded 3\n" + kTwo.dump(2) + "\nDone.\n", "warning\n", 0, kTwo, ""},
        ListCase{"an_object_is_passed_as_it_is", R"({"agents":[]})", "", 0, json{{"agents", json::array()}}, ""},
        ListCase{"no_json", "No agents configured.\n", "", 0, std::nullopt, "解析 JSON 失败: 输出中未找到有效 JSON"},
        ListCase{"empty", "", "", 0, std::nullopt, "解析 JSON 失败: 输出中未找到有效 JSON"},
        ListCase{"failure_keeps_standard_error_untrimmed", kTwo.dump(), "  config invalid \xff\n", 1, std::nullopt,
                 "获取 Agent 列表失败:   config invalid \xEF\xBF\xBD\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// No canned answer is set here, so the fake works the list out from the configuration file. The
// nested identity.name, identity.emoji and model.primary come back as the flat identityName,
// identityEmoji and model.
TEST_F(AgentRegistry, ListsWhatTheRealProgramWouldFromOpenclawJson) {
  env_.write(env_.config(), R"({"agents": {"list": [{"id": "main"},
    {"id": "coder", "name": "coder", "workspace": "/w/coder", "identity": {"name": "Cody", "emoji": "🦊"},
     "model": {"primary": "p/m"}}]}})");
  json list = json(ok_async("list_agents"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], json::parse(R"({"id": "coder", "name": "coder", "workspace": "/w/coder", "identityName": "Cody",
                                     "identityEmoji": "🦊", "model": "p/m", "isDefault": false})"));
  // Nothing in the configuration marks "main" as the default; the listing does so by itself.
  EXPECT_EQ(list[0]["isDefault"], true);
}

// ---- add_agent ---------------------------------------------------------------------------------------

struct AddCase {
  const char* name;
  // Handed to add_agent after "ROOT" in the workspace has been filled in; the name must be
  // "coder", which the test expects in the argument vector.
  json args;
  std::vector<std::string> tail;  // the argument vector after "agents", "add", <name>
};

class AgentAdding : public AgentRegistry, public testing::WithParamInterface<AddCase> {};

TEST_P(AgentAdding, RunsTheProgramThenReturnsTheNewList) {
  const AddCase& c = GetParam();
  // "ROOT" stands for the test's own folder, "DEFAULT" for the agent's default workspace.
  auto placed = [&](std::string text) {
    // Only the first "ROOT" is replaced, and the rest of the text stays as it is, so "ROOT/w s "
    // keeps its inner and trailing spaces. "DEFAULT" counts only as the whole text.
    if (auto at = text.find("ROOT"); at != std::string::npos) text.replace(at, 4, env_.root().string());
    return text == "DEFAULT" ? (env_.openclaw_dir() / "agents/coder/workspace").string() : text;
  };
  json args = c.args;
  // The contains() test must come first: operator[] on a missing key would insert null and turn
  // the "no_workspace" case into "null_workspace". The string test leaves a real null alone.
  if (args.contains("workspace") && args["workspace"].is_string()) args["workspace"] = placed(args["workspace"]);
  std::vector<std::string> expected{"agents", "add", "coder"};
  for (const auto& part : c.tail) expected.push_back(placed(part));

  json list = json(ok_async("add_agent", args));
  const auto argvs = env_.argvs();
  // Asserted, not just expected, because the next lines index both calls.
  ASSERT_EQ(argvs.size(), 2u);
  EXPECT_EQ(argvs[0], json(expected));
  EXPECT_EQ(argvs[1], json({"agents", "list", "--json"}));

  // The list as the program prints it afterwards, not what `agents add` printed.
  ASSERT_TRUE(list.is_array()) << list.dump();
  // Only "coder" was added, yet "main" is listed too.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "main");
  EXPECT_EQ(list[1]["id"], "coder");
  // Index 5 is the workspace path: "agents", "add", "coder", "--non-interactive", "--workspace",
  // then the path. A new option put before it in a case's tail would shift this.
  EXPECT_EQ(list[1]["workspace"], expected[5]);
}

// A missing, null or empty workspace leads to the same default path, passed explicitly. An empty
// model drops the whole "--model" pair rather than passing an empty value.
INSTANTIATE_TEST_SUITE_P(
    Arguments, AgentAdding,
    testing::Values(AddCase{"no_workspace",
                            {{"name", "coder"}, {"model", "p/m"}},
                            {"--non-interactive", "--workspace", "DEFAULT", "--json", "--model", "p/m"}},
                    AddCase{"null_workspace",
                            {{"name", "coder"}, {"model", "p/m"}, {"workspace", nullptr}},
                            {"--non-interactive", "--workspace", "DEFAULT", "--json", "--model", "p/m"}},
                    AddCase{"empty_workspace_is_absent",
                            {{"name", "coder"}, {"model", "p/m"}, {"workspace", ""}},
                            {"--non-interactive", "--workspace", "DEFAULT", "--json", "--model", "p/m"}},
                    AddCase{"workspace_as_given",
                            {{"name", "coder"}, {"model", "p/m"}, {"workspace", "ROOT/w s "}},
                            {"--non-interactive", "--workspace", "ROOT/w s ", "--json", "--model", "p/m"}},
                    AddCase{"empty_model_adds_no_option",
                            {{"name", "coder"}, {"model", ""}},
                            {"--non-interactive", "--workspace", "DEFAULT", "--json"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentRegistry, AddFailuresCarryTheProgramsText) {
  // The key names just the leading arguments, without the agent's name and options. The "{}" on
  // standard output must not rescue a call that exits with 1.
  env_.answer("agents_add", "{}", "Agent \"coder\" already exists.\n", 1);
  EXPECT_EQ(error_async("add_agent", {{"name", "coder"}, {"model", ""}}),
            "创建 Agent 失败: Agent \"coder\" already exists.\n");
  EXPECT_EQ(env_.argvs().size(), 1u) << "no listing after a failed creation";

  // Created, but the listing that follows fails: its own text.
  fs::remove_all(env_.scenario());
  // Clearing the scenario folder removed the canned "agents_add" failure, so creation now
  // succeeds; answer() makes the folder again as it writes.
  env_.answer("agents_list", "", "list broke", 2);
  EXPECT_EQ(error_async("add_agent", {{"name", "coder"}, {"model", ""}}), "获取 Agent 列表失败: list broke");
}

// ---- delete_agent ------------------------------------------------------------------------------------

TEST_F(AgentRegistry, DeleteRemovesTheAgentFromTheList) {
  ok_async("add_agent", {{"name", "coder"}, {"model", ""}});
  EXPECT_EQ(json(ok_async("delete_agent", {{"id", "coder"}})), "已删除");
  json list = json(ok_async("list_agents"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "main");
  // Index 2 because add_agent made two calls, the creation and its listing, before the deletion;
  // the last list_agents is index 3.
  EXPECT_EQ(env_.argvs()[2], json({"agents", "delete", "--force", "coder"}));
}

// The refusal compares the id exactly. "Main" and " main" therefore reach the program with case
// and space untouched, and the failure text is the program's own.
TEST_F(AgentRegistry, DeleteOfMainStartsNothingButOtherSpellingsRun) {
  EXPECT_EQ(error_async("delete_agent", {{"id", "main"}}), "不能删除默认 Agent");
  // The fake logs its calls, so a log that does not exist means it was not run.
  EXPECT_FALSE(fs::exists(env_.log()));
  EXPECT_EQ(error_async("delete_agent", {{"id", "Main"}}), "删除 Agent 失败: Agent \"Main\" not found.\n");
  EXPECT_EQ(error_async("delete_agent", {{"id", " main"}}), "删除 Agent 失败: Agent \" main\" not found.\n");
  EXPECT_EQ(env_.argvs(), std::vector<json>({json{"agents", "delete", "--force", "Main"},
                                             json{"agents", "delete", "--force", " main"}}));
}

// ---- ids and values that never reach the program ---------------------------------------------------------

struct RefusedCase {
  const char* name;
  // Must be a registered command, since the test looks up its kind and dereferences the result.
  const char* command;
  json args;
  std::string error;
};

class AgentRefused : public AgentRegistry, public testing::WithParamInterface<RefusedCase> {};

// Refusal has to come before any side effect: no log means no process, no "agents" folder means no
// default workspace was made, and an empty temporary folder means no backup was begun.
TEST_P(AgentRefused, NoProcessNoFile) {
  const RefusedCase& c = GetParam();
  const auto before = fs::exists(env_.config());
  // The suite mixes both kinds of command, and each kind has its own call helper.
  const bool sync = dispatch::find_command(c.command)->kind == dispatch::Kind::Sync;
  EXPECT_EQ(sync ? error(c.command, c.args) : error_async(c.command, c.args), c.error);
  EXPECT_FALSE(fs::exists(env_.log())) << "the program was started";
  EXPECT_EQ(fs::exists(env_.config()), before);
  EXPECT_FALSE(fs::exists(env_.openclaw_dir() / "agents"));
  EXPECT_TRUE(fs::is_empty(env_.tmp())) << "a file was left in the temporary folder";
}

// The length is given because the constructor taking a plain C string would stop at the NUL and
// yield "a".
const std::string kNul("a\0b", 3);

// A leading dash would be read as an option by the program, and slashes or dots would lead out of
// the agents folder. The workspace and model cases use the valid name "ok", so the message shows
// that the later value was refused. "main" plus a NUL gets the illegal-id text, not the one for
// the default agent, and NUL is shown as a visible \0.
INSTANTIATE_TEST_SUITE_P(
    Ids, AgentRefused,
    testing::Values(
        RefusedCase{"add_empty", "add_agent", {{"name", ""}, {"model", ""}}, "非法的 Agent ID: "},
        RefusedCase{"add_dot", "add_agent", {{"name", "."}, {"model", ""}}, "非法的 Agent ID: ."},
        RefusedCase{"add_dotdot", "add_agent", {{"name", ".."}, {"model", ""}}, "非法的 Agent ID: .."},
        RefusedCase{"add_slash", "add_agent", {{"name", "../escape"}, {"model", ""}}, "非法的 Agent ID: ../escape"},
        RefusedCase{"add_option", "add_agent", {{"name", "--help"}, {"model", ""}}, "非法的 Agent ID: --help"},
        RefusedCase{"add_nul", "add_agent", {{"name", kNul}, {"model", ""}}, "非法的 Agent ID: a\\0b"},
        RefusedCase{"add_workspace_option",
                    "add_agent",
                    {{"name", "ok"}, {"model", ""}, {"workspace", "-w"}},
                    "非法的 workspace 路径: -w"},
        RefusedCase{
            "add_model_option", "add_agent", {{"name", "ok"}, {"model", "--verbose"}}, "非法的模型 ID: --verbose"},
        RefusedCase{"delete_option", "delete_agent", {{"id", "--help"}}, "非法的 Agent ID: --help"},
        RefusedCase{"delete_nul", "delete_agent", {{"id", "main" + std::string(1, '\0')}}, "非法的 Agent ID: main\\0"},
        RefusedCase{"backup_empty", "backup_agent", {{"id", ""}}, "非法的 Agent ID: "},
        RefusedCase{"backup_dotdot", "backup_agent", {{"id", ".."}}, "非法的 Agent ID: .."},
        RefusedCase{"backup_climbing", "backup_agent", {{"id", "../../etc"}}, "非法的 Agent ID: ../../etc"},
        RefusedCase{"backup_nul", "backup_agent", {{"id", kNul}}, "非法的 Agent ID: a\\0b"},
        RefusedCase{"identity_slash", "update_agent_identity", {{"id", "a/b"}, {"name", "x"}}, "非法的 Agent ID: a/b"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the program missing or not startable ---------------------------------------------------------------

TEST_F(AgentRegistry, MissingProgramHasItsOwnTextPerCommand) {
  // With another copy on the search path, removing the fake would not make the program missing.
  if (agent_testing::system_openclaw_present()) GTEST_SKIP() << "this machine has its own openclaw";
  fs::remove(env_.bin() / "openclaw");
  // Only the listing adds the second line with the nvm hint; the other two commands stop after the
  // first.
  EXPECT_EQ(error_async("list_agents"),
            "OpenClaw CLI 未找到，请确认已安装并重启 Tavlin。\n如果使用 nvm 安装，请从终端启动 Tavlin。");
  EXPECT_EQ(error_async("add_agent", {{"name", "coder"}, {"model", ""}}),
            "OpenClaw CLI 未找到，请确认已安装并重启 Tavlin。");
  EXPECT_EQ(error_async("delete_agent", {{"id", "coder"}}), "OpenClaw CLI 未找到，请确认已安装并重启 Tavlin。");
}

TEST_F(AgentRegistry, OtherStartFailuresCarryTheSystemText) {
  if (agent_testing::system_openclaw_present()) GTEST_SKIP() << "this machine has its own openclaw";
  // Executable, but neither a script nor a program the system can run.
  fs::remove(env_.bin() / "openclaw");
  // The literal is split because E is a hex digit and would be read into the \x7f escape. The
  // length 12 is that one byte plus the 11 of "ELF garbage".
  env_.write(env_.bin() / "openclaw", std::string("\x7f"
                                                  "ELF garbage",
                                                  12));
  // The stream creates the file without execute permission; with it set, the start fails on the
  // contents rather than on access.
  fs::permissions(env_.bin() / "openclaw", fs::perms(0755));
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, json>>{{"list_agents", json::object()},
                                                 {"add_agent", {{"name", "x"}, {"model", ""}}},
                                                 {"delete_agent", {{"id", "x"}}}}) {
    // Only the prefix is fixed; what follows is the system's own error text.
    EXPECT_THAT(error_async(name, args), StartsWith("执行失败: ")) << name;
  }
}

// ---- the workspace lookup ----------------------------------------------------------------------------------

struct ResolveCase {
  const char* name;
  std::string listing;
  std::string id;
  std::string expect;  // the workspace, or the failure text
};

class AgentWorkspace : public AgentRegistry, public testing::WithParamInterface<ResolveCase> {};

// Calls the lookup directly, not through the dispatcher. Result and failure text land in the same
// variable, so one `expect` serves both outcomes.
TEST_P(AgentWorkspace, FirstListedEntryWithAWorkspace) {
  const ResolveCase& c = GetParam();
  env_.answer("agents_list_--json", c.listing);
  std::string got;
  try {
    got = commands::resolve_agent_workspace(c.id);
  } catch (const dispatch::CommandError& e) {
    got = e.what();
  }
  EXPECT_EQ(got, c.expect);
}

// In the twice-listed case the number 7, the entry without a workspace and the one whose workspace
// is 5 are passed over, and "/w/2" wins over "/w/3". Ids compare by case, a lone object counts as
// no match, and a listing without JSON keeps the text that list_agents gives.
INSTANTIATE_TEST_SUITE_P(
    Listings, AgentWorkspace,
    testing::Values(
        ResolveCase{"found", R"([{"id":"main","workspace":"/w/m"},{"id":"ops","workspace":"/w/o"}])", "ops", "/w/o"},
        ResolveCase{
            "listed_twice_first_without_workspace",
            R"([7,{"id":"ops"},{"id":"ops","workspace":5},{"id":"ops","workspace":"/w/2"},{"id":"ops","workspace":"/w/3"}])",
            "ops", "/w/2"},
        ResolveCase{"exact_comparison", R"([{"id":"Ops","workspace":"/w/o"}])", "ops",
                    "Agent「ops」不存在或无 workspace"},
        ResolveCase{"object_instead_of_array", R"({"id":"ops","workspace":"/w/o"})", "ops",
                    "Agent「ops」不存在或无 workspace"},
        ResolveCase{"listing_failure_passes_through", "nothing here", "ops", "解析 JSON 失败: 输出中未找到有效 JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
