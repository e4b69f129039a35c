// The wizard's workspace commands through the dispatcher, against the fake `openclaw`: the sources
// read from a workspace (budget cut, scopes, roles), the comparison of generated files with what is
// there, and the apply: agents created through the program, copies of replaced files in a backup
// folder of their own, the files written, partial results on failure, and ids refused before
// anything is touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "commands/agents/agents.hpp"
#include "commands/agents/workspace.hpp"
#include "core/utf8.hpp"
#include "tests/unit/agents/agent_env.hpp"
#include "tests/unit/support/file_checks.hpp"

namespace {
namespace fs = std::filesystem;
using agent_testing::AgentEnv;
using testing_support::mode_of;
using testing_support::slurp;

// Counts against the budget like the text before it: with its two line feeds it is 27 characters,
// which leaves 6000 - 27 = 5973 for the source.
const std::string kMarker = "\n\n[内容已截断，仅保留前文以控制预览和提示词体积。]";

// n counts repetitions, not bytes or characters: repeat("ab", 81) is 162 characters.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Characters (scalar values) of valid UTF-8.
size_t chars(std::string_view s) {
  // In UTF-8 every byte after the first of a character has the form 10xxxxxx, so masking it with
  // 0xC0 gives 0x80; counting the other bytes counts characters. "字" has three bytes, E5 AD 97,
  // and counts once.
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// ---- the text rules ------------------------------------------------------------------------------

TEST(WorkspaceText, SourceBudgetCutsWideCharactersToExactlySixThousand) {
  EXPECT_EQ(chars(kMarker), 27u);
  const std::string long_cjk = repeat("字", 7000);
  const std::string cut = commands::truncate_source_content(long_cjk);
  EXPECT_EQ(chars(cut), 6000u);
  EXPECT_EQ(cut, repeat("字", 5973) + kMarker);

  // Exactly 6000 is still within the budget, and nothing is added to text that fits, nor to empty
  // text.
  for (const std::string& kept : {repeat("字", 6000), repeat("a", 6000), std::string()}) {
    EXPECT_EQ(commands::truncate_source_content(kept), kept);
  }
  // Four bytes, or two UTF-16 units, still count as one character. Being one over costs 28
  // characters, not one, because the marker must fit as well.
  EXPECT_EQ(commands::truncate_source_content(repeat("😀", 6001)), repeat("😀", 5973) + kMarker);
}

struct ExcerptCase {
  std::string text, excerpt;
};

TEST(WorkspaceText, ExcerptIsOneTrimmedLineOfAtMost160Characters) {
  // The limit covers the text alone: 200 characters give 160 plus "...", 163 in all, while exactly
  // 160 stay whole. "ab" 81 times is 162 characters and is cut too. A carriage return with its
  // line feed becomes one space, and the ideographic space U+3000 is trimmed like a blank.
  const std::vector<ExcerptCase> cases{
      {repeat("字", 200), repeat("字", 160) + "..."},
      {repeat("字", 160), repeat("字", 160)},
      {"  # Title\r\nbody\n\n", "# Title body"},
      {"\u3000全角空白\u3000", "全角空白"},
      {"\r\n\r\n", ""},
      {repeat("ab", 81), repeat("ab", 80) + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::excerpt(c.text), c.excerpt) << c.text;
}

TEST(WorkspaceText, LinesEndAtLineFeedsAndAFinalOneOpensNoLine) {
  // A line feed closes a line rather than separating two: "one\n" is one line, "\n" is one empty
  // line, and "a\n\nb\n" is three, the middle one empty. Only empty text has none.
  const std::vector<std::pair<std::string, size_t>> cases{
      {"", 0}, {"one", 1}, {"one\n", 1}, {"one\ntwo", 2}, {"\n", 1}, {"a\n\nb\n", 3}, {"a\r\nb", 2}};
  for (const auto& [text, lines] : cases) EXPECT_EQ(commands::count_lines(text), lines) << json(text);
}

// A current without a value means the file does not exist; empty text means it exists and is
// empty. The summary keeps them apart, null against "" and 0, though both are "created".
struct DiffCase {
  const char* name;
  std::optional<std::string> current;
  std::string next;
  json summary;
};

TEST(WorkspaceText, DiffSummaryTellsCreatedUnchangedUpdated) {
  const std::vector<DiffCase> cases{
      {"missing", std::nullopt, "# New\n",
       {{"status", "created"}, {"currentExcerpt", nullptr}, {"nextExcerpt", "# New"}, {"currentLines", nullptr},
        {"nextLines", 1}}},
      {"empty", "", "x",
       {{"status", "created"}, {"currentExcerpt", ""}, {"nextExcerpt", "x"}, {"currentLines", 0}, {"nextLines", 1}}},
      {"blanks_only", " \n\t\u3000\n", "x",
       {{"status", "created"}, {"currentExcerpt", ""}, {"nextExcerpt", "x"}, {"currentLines", 2}, {"nextLines", 1}}},
      {"identical", "a\nb\n", "a\nb\n",
       {{"status", "unchanged"}, {"currentExcerpt", "a b"}, {"nextExcerpt", "a b"}, {"currentLines", 2},
        {"nextLines", 2}}},
      {"one_trailing_line_feed", "a\nb", "a\nb\n",
       {{"status", "updated"}, {"currentExcerpt", "a b"}, {"nextExcerpt", "a b"}, {"currentLines", 2},
        {"nextLines", 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(json(commands::summarize_diff(c.current, c.next)), c.summary) << c.name;
}

// ---- the commands --------------------------------------------------------------------------------

class AgentWorkspace : public testing_support::CommandTest<json> {
 protected:
  // Only the configuration is written: "main" has no workspace in its entry and so stands for the
  // default one, while "ops" names a folder that is not made here. Tests that need the folder make
  // it.
  AgentWorkspace() {
    env_.write(env_.config(), json{{"agents", {{"list", {{{"id", "main"}}, {{"id", "ops"}, {"workspace", ops().string()}}}}}}}.dump());
  }
  fs::path main_ws() const { return env_.openclaw_dir() / "workspace"; }
  fs::path ops() const { return env_.root() / "ws-ops"; }
  fs::path backups() const { return commands::panel_runtime_dir() / "agent-config-backups"; }
  std::string backup_root_text() const { return backups().string(); }
  // Every file below the backup folders, by its path relative to them, with its bytes.
  std::map<std::string, std::string> backed_up() const {
    std::map<std::string, std::string> out;
    if (!fs::exists(backups())) return out;
    for (const auto& e : fs::recursive_directory_iterator(backups())) {
      if (e.is_regular_file()) out[fs::relative(e.path(), backups()).string()] = slurp(e.path());
    }
    return out;
  }
  // Counts entries directly under the root, empty folders included, which backed_up() leaves out;
  // a claimed folder without copies shows only here.
  size_t backup_folders() const {
    if (!fs::exists(backups())) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(backups()), fs::directory_iterator()));
  }
  // argv[0] is "agents" and argv[1] the action. Listing calls are recorded as well, so tests count
  // creations through this filter and use env_.argvs() itself to show that the program was not run
  // at all.
  std::vector<json> adds() const {
    std::vector<json> out;
    for (const auto& argv : env_.argvs()) {
      if (argv.size() > 1 && argv[1] == "add") out.push_back(argv);
    }
    return out;
  }
  json preview(const json& payload) { return json(ok_async("preview_agent_workspace_generation", {{"payload", payload}})); }
  json apply(const json& payload) { return json(ok_async("apply_agent_workspace_generation", {{"payload", payload}})); }
  std::string preview_error(const json& payload) {
    return error_async("preview_agent_workspace_generation", {{"payload", payload}});
  }
  std::string apply_error(const json& payload) {
    return error_async("apply_agent_workspace_generation", {{"payload", payload}});
  }

  AgentEnv env_;
};

// ---- preview ----------------------------------------------------------------------------------------

TEST_F(AgentWorkspace, SourcesOfTargetThenParentInFileOrderForEachScope) {
  // SOUL.md is over the budget; TOOLS.md below holds the byte 0xff, which valid UTF-8 never
  // contains.
  env_.write(ops() / "SOUL.md", repeat("魂", 7000));
  env_.write(ops() / "CLAUDE.md", "claude\n");
  env_.write(ops() / "TOOLS.md", "bad \xff bytes");
  fs::create_directories(ops() / "AGENTS.md");  // a folder is no source
  env_.write(main_ws() / "USER.md", "user of main");

  const std::vector<std::string> core{"IDENTITY.md", "SOUL.md", "USER.md", "AGENTS.md", "TOOLS.md"};
  const std::vector<std::string> common{"agent.md", "AGENT.md", "CLAUDE.md", "README.md"};
  // A scope given as text is echoed as it is, but only "core_and_common" adds the common files
  // here; the unknown "anything" gets the core alone. A scope that is absent (null in this table)
  // or not text, such as 7, falls back to "core_and_common".
  for (const auto& [scope, with_common] : std::vector<std::pair<json, bool>>{
           {"core_and_common", true}, {"core_only", false}, {"anything", false}, {nullptr, true}, {7, true}}) {
    json payload{{"agentId", "ops"}, {"parentAgentId", "main"}};
    if (!scope.is_null()) payload["sourceScope"] = scope;
    const json r = preview(payload);
    const std::string effective = scope.is_string() ? scope.get<std::string>() : "core_and_common";
    EXPECT_EQ(r["sourceScope"], effective);
    EXPECT_EQ(r["context"], (json{{"mode", "configure"}, {"sourceScope", effective}, {"agentId", "ops"},
                                  {"parentAgentId", "main"}, {"workspace", ops().string()},
                                  {"parentWorkspace", main_ws().string()}}));
    std::vector<std::string> names = core;
    if (with_common) names.insert(names.end(), common.begin(), common.end());
    const json& sources = r["sources"];
    ASSERT_EQ(sources.size(), names.size() * 2) << scope;
    // All of the target's files come before the parent's, each group in the same order. With the
    // common files there are 9 names and 18 rows, and row 11 is the parent's name 11 % 9 = 2,
    // USER.md; with the core alone there are 5 and 10.
    for (size_t i = 0; i < sources.size(); ++i) {
      const bool target = i < names.size();
      const std::string& name = names[i % names.size()];
      EXPECT_EQ(sources[i]["sourceRole"], target ? "target" : "parent");
      EXPECT_EQ(sources[i]["name"], name);
      EXPECT_EQ(sources[i]["path"], ((target ? ops() : main_ws()) / name).string());
    }
    EXPECT_EQ(sources[1]["content"], repeat("魂", 5973) + kMarker);
    EXPECT_EQ(sources[3]["exists"], false);  // the folder
    EXPECT_EQ(sources[3]["content"], nullptr);
    EXPECT_EQ(sources[4]["exists"], false);  // not UTF-8
    EXPECT_EQ(sources[names.size() + 2]["content"], "user of main");
    if (with_common) {
      EXPECT_EQ(sources[7]["content"], "claude\n");
    }
    EXPECT_EQ(r["previewTargets"], json::array());
    // USER.md is read as a source but is not among the files that may be written.
    EXPECT_EQ(r["targetFiles"], json({"IDENTITY.md", "SOUL.md", "AGENTS.md", "TOOLS.md"}));
  }
}

TEST_F(AgentWorkspace, SourceReadingCanBeSwitchedOffPerRole) {
  // With the target's five rows switched off, the parent's five remain; they are listed although
  // the test writes none of these files.
  const json r = preview({{"agentId", "ops"}, {"parentAgentId", "main"}, {"readTargetSources", false},
                          {"readParentSources", "no"}, {"sourceScope", "core_only"}});
  ASSERT_EQ(r["sources"].size(), 5u);  // a flag that is not a boolean counts as true
  EXPECT_EQ(r["sources"][0]["sourceRole"], "parent");
}

TEST_F(AgentWorkspace, CreateModeReadsTheDesignedWorkspaceWhenThereIsOne) {
  // Create mode needs neither an agent nor a spec. The whole answer is compared, so the context
  // must not have a workspace or targetExists key, while both ids are present as null.
  const json bare = preview({{"mode", "create"}});
  EXPECT_EQ(bare, (json{{"sourceScope", "core_and_common"},
                        {"sources", json::array()},
                        {"context",
                         {{"mode", "create"}, {"sourceScope", "core_and_common"}, {"agentId", nullptr},
                          {"parentAgentId", nullptr}}},
                        {"previewTargets", json::array()},
                        {"targetFiles", {"IDENTITY.md", "SOUL.md", "AGENTS.md", "TOOLS.md"}}}));

  // The id is trimmed into the default path; nothing is there yet.
  const json r = preview({{"mode", "create"}, {"agentId", nullptr}, {"createSpec", {{"agentId", "  fresh "}}},
                          {"sourceScope", "core_only"}});
  EXPECT_EQ(r["context"]["workspace"], (env_.openclaw_dir() / "agents/fresh/workspace").string());
  EXPECT_EQ(r["context"]["targetExists"], false);
  ASSERT_EQ(r["sources"].size(), 5u);
  for (const auto& s : r["sources"]) EXPECT_EQ(s["exists"], false);
  EXPECT_FALSE(fs::exists(env_.openclaw_dir() / "agents/fresh"));

  fs::create_directories(ops());
  // "id" stands in when the spec has no agentId, and the given workspace is trimmed and used
  // instead of the default. targetExists is filled in even with the reading of sources switched
  // off.
  const json custom = preview({{"mode", "create"}, {"createSpec", {{"id", "x"}, {"workspace", " " + ops().string() + " "}}},
                               {"readTargetSources", false}});
  EXPECT_EQ(custom["context"]["workspace"], ops().string());
  EXPECT_EQ(custom["context"]["targetExists"], true);
  EXPECT_EQ(custom["sources"], json::array());
}

TEST_F(AgentWorkspace, GeneratedFilesAreComparedWithTheWorkspace) {
  env_.write(ops() / "SOUL.md", "old soul\n");
  env_.write(ops() / "IDENTITY.md", "");
  env_.write(ops() / "TOOLS.md", "  \n \n");
  env_.write(ops() / "AGENTS.md", "rules\nmore\n");
  // agentId takes precedence, so the createSpec of the first target is not used. key may be an
  // object as well as text and is returned unchanged; the other two targets show the defaults:
  // "Agent" for a label that is not text, "target" for a missing key.
  const json r = preview({{"agentId", "ops"},
                          {"readTargetSources", false},
                          {"generatedTargets",
                           {{{"key", "primary"},
                             {"label", "Ops"},
                             {"agentId", "ops"},
                             {"createSpec", {{"agentId", "ignored"}}},
                             {"files",
                              {{"SOUL.md", 42},
                               {"IDENTITY.md", "# Ops\n"},
                               {"TOOLS.md", "tools"},
                               {"AGENTS.md", "rules\nmore\n"}}}},
                            {{"key", {{"any", 1}}}, {"label", 5}, {"agentId", "main"}, {"files", {{"SOUL.md", "s"}}}},
                            {{"agentId", "main"}, {"files", json::object()}}}}});
  const json& targets = r["previewTargets"];
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0]["key"], "primary");
  EXPECT_EQ(targets[0]["label"], "Ops");
  EXPECT_EQ(targets[0]["agentId"], "ops");
  EXPECT_EQ(targets[0]["workspace"], ops().string());
  EXPECT_EQ(targets[0]["exists"], true);
  const json& diffs = targets[0]["diffs"];
  EXPECT_EQ(diffs["SOUL.md"]["status"], "updated");  // a number is compared as empty text
  EXPECT_EQ(diffs["SOUL.md"]["nextLines"], 0);
  EXPECT_EQ(diffs["IDENTITY.md"]["status"], "created");
  EXPECT_EQ(diffs["TOOLS.md"]["status"], "created");
  EXPECT_EQ(diffs["TOOLS.md"]["currentLines"], 2);
  EXPECT_EQ(diffs["AGENTS.md"]["status"], "unchanged");
  // The plan lists each generated file that exists, by name and regardless of status: the
  // unchanged AGENTS.md and the empty IDENTITY.md are in it too.
  EXPECT_EQ(targets[0]["backupPlan"],
            (json{{"root", backup_root_text()}, {"files", {"AGENTS.md", "IDENTITY.md", "SOUL.md", "TOOLS.md"}}}));

  EXPECT_EQ(targets[1]["key"], (json{{"any", 1}}));
  EXPECT_EQ(targets[1]["label"], "Agent");
  EXPECT_EQ(targets[1]["exists"], false);  // main's workspace was never made
  EXPECT_EQ(targets[1]["diffs"]["SOUL.md"]["status"], "created");
  EXPECT_EQ(targets[1]["backupPlan"]["files"], json::array());
  EXPECT_EQ(targets[2]["key"], "target");
  EXPECT_EQ(targets[2]["diffs"], json::object());

  // Only reads: nothing was written or backed up.
  EXPECT_EQ(slurp(ops() / "SOUL.md"), "old soul\n");
  EXPECT_EQ(backup_folders(), 0u);
}

TEST_F(AgentWorkspace, ANonTextFileIsReportedAsAbsent) {
  // 0xfe and 0xff occur nowhere in UTF-8, so the preview takes the file as absent and plans no
  // copy. Apply works on bytes and does copy such a file, as the test with legacy bytes shows.
  env_.write(ops() / "SOUL.md", "\xfe\xff");
  const json r = preview({{"agentId", "ops"},
                          {"readTargetSources", false},
                          {"generatedTargets", {{{"agentId", "ops"}, {"files", {{"SOUL.md", "new"}}}}}}});
  EXPECT_EQ(r["previewTargets"][0]["diffs"]["SOUL.md"]["status"], "created");
  EXPECT_EQ(r["previewTargets"][0]["backupPlan"]["files"], json::array());
}

struct PreviewFailure {
  const char* name;
  json payload;
  std::string error;
};

class PreviewFailures : public AgentWorkspace, public testing::WithParamInterface<PreviewFailure> {};

TEST_P(PreviewFailures, EndTheCommandWithOneText) {
  EXPECT_EQ(preview_error(GetParam().payload), GetParam().error);
}

// Create mode lets the payload do without a top-level agentId, whose absence would end the command
// first; the error then comes from the target.
json generated(json target) { return {{"mode", "create"}, {"generatedTargets", json::array({std::move(target)})}}; }

// Presence decides before content: an empty agentId is text and is looked up, and a blank
// createSpec.agentId is refused although "id" holds "x". Null counts as absent for both agentId
// and createSpec. File names must match the allowed ones exactly, so another letter case or a path
// before the name is refused, and one bad name fails the command though AGENTS.md beside it is
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Texts, PreviewFailures,
    testing::Values(
        PreviewFailure{"no_mode_no_agent", json::object(), "agentId 不能为空"},
        PreviewFailure{"payload_not_an_object", json::array(), "agentId 不能为空"},
        PreviewFailure{"agent_id_not_text", {{"mode", "configure"}, {"agentId", 3}}, "agentId 不能为空"},
        PreviewFailure{"unknown_agent", {{"agentId", "ghost"}}, "Agent「ghost」不存在或无 workspace"},
        PreviewFailure{"empty_agent_id_is_looked_up", {{"agentId", ""}}, "Agent「」不存在或无 workspace"},
        PreviewFailure{"unknown_parent", {{"mode", "create"}, {"parentAgentId", "ghost"}},
                       "Agent「ghost」不存在或无 workspace"},
        PreviewFailure{"blank_create_id_even_with_id", {{"mode", "create"}, {"createSpec", {{"agentId", " "}, {"id", "x"}}}},
                       "createSpec.agentId 不能为空"},
        PreviewFailure{"create_id_not_text", {{"mode", "create"}, {"createSpec", {{"id", 5}}}},
                       "createSpec.agentId 不能为空"},
        PreviewFailure{"create_id_a_path", {{"mode", "create"}, {"createSpec", {{"agentId", "../escape"}}}},
                       "非法的 Agent ID: ../escape"},
        PreviewFailure{"target_without_agent_or_spec", generated({{"files", json::object()}}),
                       "预览目标缺少 agentId 或 createSpec"},
        PreviewFailure{"target_with_null_spec", generated({{"agentId", nullptr}, {"createSpec", nullptr}, {"files", json::object()}}),
                       "预览目标缺少 agentId 或 createSpec"},
        PreviewFailure{"target_unknown_agent", generated({{"agentId", "ghost"}, {"files", json::object()}}),
                       "Agent「ghost」不存在或无 workspace"},
        PreviewFailure{"target_id_an_option", generated({{"createSpec", {{"agentId", "-rf"}}}, {"files", json::object()}}),
                       "非法的 Agent ID: -rf"},
        PreviewFailure{"files_an_array", generated({{"agentId", "ops"}, {"files", json::array()}}),
                       "generatedTargets.files 格式错误"},
        PreviewFailure{"files_missing", generated({{"agentId", "ops"}}), "generatedTargets.files 格式错误"},
        PreviewFailure{"user_md", generated({{"agentId", "ops"}, {"files", {{"AGENTS.md", "a"}, {"USER.md", "u"}}}}),
                       "不支持写入目标文件: USER.md"},
        PreviewFailure{"other_letter_case", generated({{"agentId", "ops"}, {"files", {{"soul.md", "s"}}}}),
                       "不支持写入目标文件: soul.md"},
        PreviewFailure{"subfolder", generated({{"agentId", "ops"}, {"files", {{"../SOUL.md", "s"}}}}),
                       "不支持写入目标文件: ../SOUL.md"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- apply ------------------------------------------------------------------------------------------

TEST_F(AgentWorkspace, ApplyWithoutTargetsTouchesNothing) {
  // Missing, an object, an empty array and text are all treated as no targets.
  for (const json& payload : {json::object(), json{{"generatedTargets", json::object()}},
                              json{{"generatedTargets", json::array()}}, json{{"generatedTargets", "x"}}}) {
    EXPECT_EQ(apply_error(payload), "generatedTargets 不能为空") << payload;
  }
  // The refusal comes before the backup folder is claimed and before the program is asked for its
  // list.
  EXPECT_EQ(backup_folders(), 0u);
  EXPECT_TRUE(env_.argvs().empty());
}

TEST_F(AgentWorkspace, ApplyCopiesWhatItReplacesThenWrites) {
  env_.write(ops() / "SOUL.md", "old soul\n");
  ::chmod((ops() / "SOUL.md").c_str(), 0600);
  // Not valid UTF-8, so it can only be saved if the copy is made from the bytes.
  env_.write(ops() / "TOOLS.md", "\xff\xfe legacy bytes");
  const json r = apply({{"generatedTargets",
                         {{{"key", "primary"},
                           {"agentId", "ops"},
                           {"createSpec", nullptr},
                           {"files", {{"SOUL.md", "new soul\n"}, {"TOOLS.md", "tools\n"}, {"AGENTS.md", nullptr}}}}}}});
  const fs::path root = r["backupRoot"].get<std::string>();
  EXPECT_EQ(root.parent_path(), backups());
  EXPECT_EQ(r["createdAgents"], json::array());
  // Listed in file-name order, not in the order of the payload, which begins with SOUL.md.
  EXPECT_EQ(r["writtenFiles"],
            (json{{{"agentId", "ops"}, {"file", "AGENTS.md"}, {"path", (ops() / "AGENTS.md").string()}},
                  {{"agentId", "ops"}, {"file", "SOUL.md"}, {"path", (ops() / "SOUL.md").string()}},
                  {{"agentId", "ops"}, {"file", "TOOLS.md"}, {"path", (ops() / "TOOLS.md").string()}}}));
  EXPECT_EQ(slurp(ops() / "SOUL.md"), "new soul\n");
  // Replacing the text must not widen the file's rights.
  EXPECT_EQ(mode_of(ops() / "SOUL.md"), 0600u);
  EXPECT_EQ(mode_of(root / "ops/SOUL.md"), 0600u);  // the copy as private as the file
  EXPECT_EQ(slurp(ops() / "AGENTS.md"), "");  // not a text: an empty file
  EXPECT_EQ(slurp(ops() / "TOOLS.md"), "tools\n");
  // The text and the bytes that were replaced; nothing for the file that was new.
  EXPECT_EQ(backed_up(), (std::map<std::string, std::string>{
                             {root.filename().string() + "/ops/SOUL.md", "old soul\n"},
                             {root.filename().string() + "/ops/TOOLS.md", "\xff\xfe legacy bytes"}}));
  // Only the listing ran; nothing was created.
  EXPECT_EQ(adds(), std::vector<json>());
}

TEST_F(AgentWorkspace, ANewFileLeavesAnEmptyBackupSubfolder) {
  const json r = apply({{"generatedTargets", {{{"agentId", "ops"}, {"files", {{"IDENTITY.md", "# Ops\n"}}}}}}});
  const fs::path root = r["backupRoot"].get<std::string>();
  EXPECT_TRUE(fs::is_directory(root / "ops"));
  EXPECT_TRUE(fs::is_empty(root / "ops"));
  EXPECT_EQ(slurp(ops() / "IDENTITY.md"), "# Ops\n");
}

TEST_F(AgentWorkspace, ADesignedSubAgentIsCreatedThroughTheProgramThenWritten) {
  const fs::path ws = env_.openclaw_dir() / "agents/dd_researcher/workspace";
  // A null agentId counts as absent, so the target is the one the createSpec describes.
  const json r = apply(
      {{"generatedTargets",
        {{{"key", "subagent"},
          {"label", "DD"},
          {"agentId", nullptr},
          {"createSpec", {{"agentId", " dd_researcher "}, {"name", "DD"}, {"model", "openai/gpt-5-mini"}}},
          {"files", {{"SOUL.md", "sub soul"}}}}}}});
  // The id reaches the program trimmed, with the default workspace spelled out. The spec's name is
  // not passed.
  EXPECT_EQ(adds(), std::vector<json>({json{"agents", "add", "dd_researcher", "--non-interactive", "--workspace",
                                           ws.string(), "--json", "--model", "openai/gpt-5-mini"}}));
  EXPECT_EQ(r["createdAgents"], json::array({{{"agentId", "dd_researcher"}}}));
  // The target's own id is the create spec's, as given.
  EXPECT_EQ(r["writtenFiles"],
            json::array({{{"agentId", " dd_researcher "}, {"file", "SOUL.md"}, {"path", (ws / "SOUL.md").string()}}}));
  EXPECT_EQ(slurp(ws / "SOUL.md"), "sub soul");
  // Asks for the list anew: the created agent must now be known, or the second apply would create
  // it again.
  const json listed = commands::list_agents();
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const json& a) { return a["id"] == "dd_researcher"; }));

  // A second apply finds it listed: nothing is created, the first text is kept in the backup.
  const json again = apply({{"generatedTargets",
                             {{{"key", "subagent"},
                               {"createSpec", {{"agentId", "dd_researcher"}, {"model", ""}}},
                               {"files", {{"SOUL.md", "second"}}}}}}});
  EXPECT_EQ(again["createdAgents"], json::array());
  EXPECT_EQ(adds().size(), 1u);
  EXPECT_NE(again["backupRoot"], r["backupRoot"]);
  // The copy is what the first apply wrote, so each root holds the state before its own apply.
  EXPECT_EQ(slurp(fs::path(again["backupRoot"].get<std::string>()) / "dd_researcher/SOUL.md"), "sub soul");
  EXPECT_EQ(slurp(ws / "SOUL.md"), "second");
}

TEST_F(AgentWorkspace, ACreatedAgentWithoutModelGetsNoModelArgument) {
  const fs::path ws = env_.root() / "custom-ws";
  // A model that is not text is dropped together with its --model option, and the workspace given
  // replaces the default.
  apply({{"generatedTargets",
          {{{"createSpec", {{"id", "plain"}, {"model", 5}, {"workspace", ws.string()}}}, {"files", {{"AGENTS.md", "a"}}}}}}});
  EXPECT_EQ(adds(), std::vector<json>({json{"agents", "add", "plain", "--non-interactive", "--workspace", ws.string(),
                                           "--json"}}));
  EXPECT_EQ(slurp(ws / "AGENTS.md"), "a");
}

TEST_F(AgentWorkspace, FailuresKeepWhatWasDoneBefore) {
  // The agent is created and its workspace made before its files are found malformed.
  EXPECT_EQ(apply_error({{"generatedTargets", {{{"createSpec", {{"agentId", "half"}}}, {"files", json::array()}}}}}),
            "generatedTargets.files 格式错误");
  // The files are checked after the agent's creation, so this failure leaves the new agent, its
  // workspace and the claimed folder in place; nothing is rolled back.
  EXPECT_EQ(adds().size(), 1u);
  EXPECT_TRUE(fs::is_directory(env_.openclaw_dir() / "agents/half/workspace"));
  EXPECT_EQ(backup_folders(), 1u);  // stays, empty

  // AGENTS.md comes before USER.md in file-name order and is written.
  EXPECT_EQ(apply_error({{"generatedTargets",
                          {{{"agentId", "ops"}, {"files", {{"USER.md", "u"}, {"AGENTS.md", "rules"}}}}}}}),
            "不支持写入目标文件: USER.md");
  EXPECT_EQ(slurp(ops() / "AGENTS.md"), "rules");
  EXPECT_FALSE(fs::exists(ops() / "USER.md"));

  // The targets are handled in order: the first is complete before the second is found to name
  // neither an agent nor a spec.
  EXPECT_EQ(apply_error({{"generatedTargets", {{{"agentId", "ops"}, {"files", {{"SOUL.md", "s"}}}}, {{"files", json::object()}}}}}),
            "预览目标缺少 agentId 或 createSpec");
  EXPECT_EQ(slurp(ops() / "SOUL.md"), "s");
  EXPECT_EQ(apply_error({{"generatedTargets", {{{"agentId", "ghost"}, {"files", json::object()}}}}}),
            "Agent「ghost」不存在或无 workspace");
  EXPECT_EQ(apply_error({{"generatedTargets", {{{"createSpec", {{"agentId", "  "}, {"id", "x"}}}, {"files", json::object()}}}}}),
            "createSpec.agentId 不能为空");
}

TEST_F(AgentWorkspace, ARefusedAddEndsTheApplyWithItsText) {
  // The add fails with "boom\n", and its text is passed on whole, final line feed included.
  env_.answer("agents_add", "", "boom\n", 1);
  EXPECT_EQ(apply_error({{"generatedTargets", {{{"createSpec", {{"agentId", "nope"}}}, {"files", {{"SOUL.md", "s"}}}}}}}),
            "创建 Agent 失败: boom\n");
  // No file is written for an agent that could not be created.
  EXPECT_FALSE(fs::exists(env_.openclaw_dir() / "agents/nope/workspace/SOUL.md"));
}

TEST_F(AgentWorkspace, TwoTargetsOfOneAgentShareTheBackupSubfolder) {
  env_.write(ops() / "AGENTS.md", "original");
  // The targets run one after the other on the same file: "original" is copied and "first"
  // written, then "first" is copied to the same path and "second" written. One copy remains, the
  // text the last target replaced.
  const json r = apply({{"generatedTargets",
                         {{{"key", "primary"}, {"agentId", "ops"}, {"files", {{"AGENTS.md", "first"}}}},
                          {{"key", "parent"}, {"agentId", "ops"}, {"files", {{"AGENTS.md", "second"}}}}}}});
  const std::string stamp = fs::path(r["backupRoot"].get<std::string>()).filename().string();
  EXPECT_EQ(backed_up(), (std::map<std::string, std::string>{{stamp + "/ops/AGENTS.md", "first"}}));
  EXPECT_EQ(slurp(ops() / "AGENTS.md"), "second");
  EXPECT_EQ(r["writtenFiles"].size(), 2u);
}

TEST_F(AgentWorkspace, ApplyStartingInTheSameSecondGetsItsOwnFolder) {
  env_.write(ops() / "SOUL.md", "v0");
  std::vector<std::string> roots;
  // Applies run in quick succession can fall within one second, where plain stamps would clash.
  // Each copies what the one before wrote: v0, v1, v2.
  for (const char* text : {"v1", "v2", "v3"}) {
    roots.push_back(apply({{"generatedTargets", {{{"agentId", "ops"}, {"files", {{"SOUL.md", text}}}}}}})["backupRoot"]);
  }
  EXPECT_EQ(std::set<std::string>(roots.begin(), roots.end()).size(), 3u);
  EXPECT_EQ(slurp(fs::path(roots[0]) / "ops/SOUL.md"), "v0");
  EXPECT_EQ(slurp(fs::path(roots[1]) / "ops/SOUL.md"), "v1");
  EXPECT_EQ(slurp(fs::path(roots[2]) / "ops/SOUL.md"), "v2");
}

TEST_F(AgentWorkspace, BackupSubfolderIsTheFirstSafeNameOfAgentIdAndKey) {
  // An id with a slash is accepted here because the agent exists in the configuration, while a
  // createSpec with the same id is refused.
  env_.write(env_.config(),
             json{{"agents", {{"list", {{{"id", "main"}}, {{"id", "a/b"}, {"workspace", ops().string()}}}}}}}.dump());
  env_.write(ops() / "SOUL.md", "old");
  struct Case {
    json key;
    std::string folder;
  };
  // "a/b" cannot name one folder, so the key is tried next: "primary" will do, but "../k", ".."
  // and the number 7 will not, and the fixed name "target" is used.
  for (const auto& c : std::vector<Case>{{"primary", "primary"}, {"../k", "target"}, {7, "target"}, {"..", "target"}}) {
    const json r = apply({{"generatedTargets", {{{"key", c.key}, {"agentId", "a/b"}, {"files", {{"SOUL.md", "s"}}}}}}});
    const fs::path root = r["backupRoot"].get<std::string>();
    EXPECT_TRUE(fs::is_regular_file(root / c.folder / "SOUL.md")) << c.key;
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1) << c.key;
  }
}

class UnsafeIds : public AgentWorkspace, public testing::WithParamInterface<std::string> {};

TEST_P(UnsafeIds, AreRefusedBeforeAnythingIsCreatedOrWritten) {
  const std::string id = GetParam();
  // The bad id is in the second target, behind a valid first one. That SOUL.md of the first is not
  // written shows that the ids of all targets are checked before any is worked on.
  const json payload{{"generatedTargets",
                      {{{"agentId", "ops"}, {"files", {{"SOUL.md", "first target"}}}},
                       {{"createSpec", {{"agentId", id}, {"name", "x"}}}, {"files", {{"SOUL.md", "evil"}}}}}}};
  // The message holds the trimmed id: " -rf " is reported as "-rf".
  EXPECT_EQ(apply_error(payload), "非法的 Agent ID: " + std::string(core::trim_unicode(id)));
  EXPECT_TRUE(env_.argvs().empty());
  EXPECT_EQ(backup_folders(), 0u);
  EXPECT_FALSE(fs::exists(ops() / "SOUL.md"));
  EXPECT_FALSE(fs::exists(env_.root() / "evil"));
}

// Ids with a path separator, the two dot names, and ids with a leading hyphen, which the program
// could take for an option on its command line.
INSTANTIATE_TEST_SUITE_P(Ids, UnsafeIds, testing::Values("../../../evil", "a/b", "..", ".", " -rf ", "--help"));

}  // namespace
