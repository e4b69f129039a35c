// Where the skill commands look: the agent's own skills directory (seen through the roots that
// skills_list reports), the order of the roots and their duplicates, the bundled skills beside the
// `openclaw` program, and the front matter of SKILL.md.
#include <gtest/gtest.h>

#include "commands/skills/skills.hpp"
#include "tests/unit/skills/skills_env.hpp"

namespace {
namespace fs = std::filesystem;
using skills_testing::SkillsEnv;

// Checks which directories the skill commands search, and in which order, by preparing a temporary
// home and reading back the `diagnostic.scannedRoots` texts of skills_list. A parameterised table
// covers how an agent id and the configuration select the first root; separate tests cover the
// Claude root behind it and the bundled root in third place. Path comparison and the front matter
// parser are called directly, without a command. Each fixture test gets its own environment, and
// its files must be written before the command is called, because the reported roots follow what
// is on disk at that moment.
class SkillRoots : public testing_support::CommandTest<json> {
 protected:
  // The roots skills_list scanned for this agent, as "<label>: <path>" texts.
  std::vector<std::string> roots_for(const json& agent_id) {
    // A null id is sent as an explicit JSON null, which the tests use for "no agent". `get` throws
    // when scannedRoots is absent or not an array of texts, so a changed result form fails the
    // test instead of passing as an empty list.
    json list = ok_async("skills_list", {{"agentId", agent_id}});
    return list["diagnostic"]["scannedRoots"].get<std::vector<std::string>>();
  }
  // An empty list gives "", because front() on an empty vector is undefined; the caller's
  // comparison then fails with a readable difference.
  std::string first_root(const json& agent_id) {
    auto roots = roots_for(agent_id);
    return roots.empty() ? "" : roots.front();
  }

  SkillsEnv env_;
};

struct AgentCase {
  const char* name;
  // JSON rather than a string, so that a row can also pass null.
  json agent_id;
  json agents_list;  // `agents.list` of openclaw.json; null: no file at all
  std::string expect;  // first root; "{home}", "{oc}" and "{cwd}" stand for those directories
};

// WithParamInterface instead of TestWithParam: the latter would bring a second testing::Test base
// beside the one SkillRoots already has.
class AgentSkillsDir : public SkillRoots, public testing::WithParamInterface<AgentCase> {};

TEST_P(AgentSkillsDir, ComesFromTheAgentsWorkspace) {
  const AgentCase& c = GetParam();
  // A null list leaves the file unwritten, which differs from a file that lacks the agent:
  // "helper" gets agents/helper/workspace/skills with kOps, but the OpenClaw custom root with no
  // file.
  if (!c.agents_list.is_null()) env_.write_config({{"agents", {{"list", c.agents_list}}}});
  std::string expect = c.expect;
  // The table is built before any fixture exists, so the temporary paths can be filled in only
  // here. With a home of /tmp/h, "{home}/work/ops/skills" becomes /tmp/h/work/ops/skills. Each
  // mark is replaced once at most, at its first place.
  for (auto [mark, dir] : {std::pair{"{home}", env_.home()}, std::pair{"{oc}", env_.openclaw_dir()},
                           std::pair{"{cwd}", fs::current_path()}}) {
    if (auto at = expect.find(mark); at != std::string::npos) expect.replace(at, std::string(mark).size(), dir.string());
  }
  // The label is compared along with the path, so a row also fails when the right directory is
  // reported as the wrong kind of root.
  EXPECT_EQ(first_root(c.agent_id), expect);
}

// Shared by rows on both sides of the lookup: "ops" is listed here, while "Main", "helper" and the
// odd ids are not.
const json kOps = json::array({{{"id", "ops"}, {"workspace", "~/work/ops"}}});

INSTANTIATE_TEST_SUITE_P(
    Table, AgentSkillsDir,
    testing::Values(
        AgentCase{"no agent", nullptr, kOps, "OpenClaw 自定义: {oc}/skills"},
        AgentCase{"main with blanks", "  main \u3000", kOps, "OpenClaw 自定义: {oc}/skills"},
        AgentCase{"blank id", "   ", kOps, "OpenClaw 自定义: {oc}/skills"},
        AgentCase{"Main is an ordinary agent", "Main", kOps, "Agent 自定义: {oc}/agents/Main/workspace/skills"},
        AgentCase{"listed, tilde workspace", " ops ", kOps, "Agent 自定义: {home}/work/ops/skills"},
        AgentCase{"listed, tilde-backslash workspace", "ops", json::array({{{"id", "ops"}, {"workspace", "~\\w"}}}),
                  "Agent 自定义: {home}/w/skills"},
        AgentCase{"listed, blank workspace", "ops", json::array({{{"id", "ops"}, {"workspace", "  "}}}),
                  "Agent 自定义: {oc}/agents/ops/workspace/skills"},
        AgentCase{"listed, workspace not a text", "ops", json::array({{{"id", "ops"}, {"workspace", 7}}}),
                  "Agent 自定义: {oc}/agents/ops/workspace/skills"},
        AgentCase{"listed, relative workspace", "ops", json::array({{{"id", "ops"}, {"workspace", " rel "}}}),
                  "Agent 自定义: {cwd}/rel/skills"},
        AgentCase{"a lone tilde is a relative name", "ops", json::array({{{"id", "ops"}, {"workspace", "~"}}}),
                  "Agent 自定义: {cwd}/~/skills"},
        AgentCase{"only the first element of an id counts", "ops",
                  json::array({{{"id", "ops"}}, {{"id", "ops"}, {"workspace", "/srv/ops"}}}),
                  "Agent 自定义: {oc}/agents/ops/workspace/skills"},
        AgentCase{"unlisted agent", "helper", kOps, "Agent 自定义: {oc}/agents/helper/workspace/skills"},
        AgentCase{"no openclaw.json: no agent directory", "helper", nullptr, "OpenClaw 自定义: {oc}/skills"},
        AgentCase{"a listed odd id keeps its workspace", "../x", json::array({{{"id", "../x"}, {"workspace", "/srv/x"}}}),
                  "Agent 自定义: /srv/x/skills"},
        // An unlisted id becomes a folder name below agents/: one that would lead elsewhere counts
        // as no agent.
        AgentCase{"unlisted id climbing up", "../../etc", kOps, "OpenClaw 自定义: {oc}/skills"},
        AgentCase{"unlisted id with a slash", "a/b", kOps, "OpenClaw 自定义: {oc}/skills"},
        AgentCase{"unlisted id with a backslash", "a\\b", kOps, "OpenClaw 自定义: {oc}/skills"},
        AgentCase{"unlisted id of one dot", ".", kOps, "OpenClaw 自定义: {oc}/skills"},
        AgentCase{"unlisted id of three dots", "...", kOps, "OpenClaw 自定义: {oc}/skills"},
        AgentCase{"unlisted id with a control character", "a\x01" "b", kOps, "OpenClaw 自定义: {oc}/skills"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores: "no agent" becomes no_agent. Two
      // rows must not become equal through this replacement, since duplicate names are refused.
      std::string n = info.param.name;
      // isalnum is undefined for negative values, which a plain char can have, hence the cast.
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST_F(SkillRoots, BrokenConfigurationMeansNoAgentDirectory) {
  // Written as raw text because write_config takes a JSON value and could only produce a valid
  // file. An unreadable file counts like an absent one: "ops" does not even get the default
  // workspace of an unlisted agent.
  env_.write(env_.openclaw_dir() / "openclaw.json", "{ not json");
  EXPECT_EQ(first_root("ops"), "OpenClaw 自定义: " + env_.custom_root().string());
}

TEST_F(SkillRoots, ClaudeRootFollowsTheFirstAndIsNotRepeated) {
  if (skills_testing::system_openclaw_present()) GTEST_SKIP() << "an openclaw program on this machine adds a root";
  const std::string claude = "Claude 自定义: " + env_.claude_root().string();
  // Whole lists are compared, so an extra root fails too. The test creates neither directory;
  // these two roots are reported without having to exist.
  EXPECT_EQ(roots_for(nullptr), (std::vector<std::string>{"OpenClaw 自定义: " + env_.custom_root().string(), claude}));
  env_.write_config({{"agents", {{"list", {{{"id", "ops"}, {"workspace", "~/x"}}}}}}});
  EXPECT_EQ(roots_for("ops"), (std::vector<std::string>{"Agent 自定义: " + env_.home().string() + "/x/skills", claude}))
      << "with an agent, the OpenClaw custom directory is not searched";

  // The agent's skills directory is the Claude one, however it is spelled.
  for (const char* workspace : {"~/.claude", "~/.claude/", "~/.claude//./"}) {
    // Appending /skills to each of these workspaces names ~/.claude/skills, the root that would
    // otherwise follow as the second entry.
    env_.write_config({{"agents", {{"list", {{{"id", "ops"}, {"workspace", workspace}}}}}}});
    auto roots = roots_for("ops");
    // Fatal, because the next check reads roots[0].
    ASSERT_EQ(roots.size(), 1u) << workspace << ": " << json(roots).dump();
    // rfind with position 0 tests for a prefix. The entry that survives is the earlier one, with
    // the agent's label; its path is not compared, so the check does not depend on how the
    // workspace was spelled.
    EXPECT_EQ(roots[0].rfind("Agent 自定义: ", 0), 0u) << workspace;
  }
}

TEST_F(SkillRoots, BundledSkillsBesideTheOpenclawProgram) {
  // An installed package: the program in its folder, reached through a link in a bin folder.
  const fs::path package = env_.root() / "lib/node_modules/openclaw";
  env_.write(package / "openclaw.mjs", "#!/bin/sh\n");
  fs::permissions(package / "openclaw.mjs", fs::perms::owner_all);
  fs::create_directories(env_.root() / "lib/node_modules/.bin");
  // The target is relative to the folder holding the link, so from .bin it leads to
  // lib/node_modules/openclaw/openclaw.mjs.
  fs::create_symlink("../openclaw/openclaw.mjs", env_.root() / "lib/node_modules/.bin/openclaw");
  env_.settings({{"openclawCliPath", (env_.root() / "lib/node_modules/.bin/openclaw").string()}});

  auto builtin = [&] {
    auto roots = roots_for(nullptr);
    return roots.size() == 3 ? roots[2] : std::string("<none>");
  };
  // Unlike the first two roots, a bundled candidate is reported only when its directory exists.
  EXPECT_EQ(builtin(), "<none>") << "neither candidate directory exists";

  fs::create_directories(env_.root() / "lib/node_modules/skills");
  EXPECT_EQ(builtin(), "OpenClaw 内置: " + (env_.root() / "lib/node_modules/skills").string()) << "one level up";

  // Both candidates exist now and just one may be reported. This one also shows that the link is
  // followed: the package folder is not among the parents of .bin.
  fs::create_directories(package / "skills");
  EXPECT_EQ(builtin(), "OpenClaw 内置: " + (package / "skills").string()) << "the program's own folder comes first";
}

TEST_F(SkillRoots, BundledCandidateEqualToARootIsPassedOver) {
  // A program inside the OpenClaw directory: its `skills` is the custom root, so the parent's is used.
  env_.write(env_.openclaw_dir() / "openclaw", "#!/bin/sh\n");
  // The custom root has to exist here. Otherwise its candidate would be dropped for being absent,
  // and the test would not show that an equal root is passed over.
  fs::create_directories(env_.custom_root());
  fs::create_directories(env_.home() / "skills");
  // The candidates are {oc}/skills, already listed as the custom root, and then {home}/skills one
  // level up.
  env_.settings({{"openclawCliPath", (env_.openclaw_dir() / "openclaw").string()}});
  auto roots = roots_for(nullptr);
  ASSERT_EQ(roots.size(), 3u) << json(roots).dump();
  EXPECT_EQ(roots[0], "OpenClaw 自定义: " + env_.custom_root().string());
  EXPECT_EQ(roots[2], "OpenClaw 内置: " + (env_.home() / "skills").string());
}

// The comparison works on the text of the paths alone; none of these paths has to exist.
TEST(SkillPaths, EqualByComponents) {
  using commands::skills::same_path;
  EXPECT_TRUE(same_path("/a/b", "/a/b/"));
  EXPECT_TRUE(same_path("/a//b", "/a/./b"));
  EXPECT_FALSE(same_path("/a/b", "/a/B"));
  // If /a/c were a link, /a/c/../b could be somewhere other than /a/b, so ".." is not folded away
  // as "." and doubled slashes are.
  EXPECT_FALSE(same_path("/a/b", "/a/c/../b")) << "no resolving";
  EXPECT_FALSE(same_path("/a/b", "a/b"));
}

// ---- front matter --------------------------------------------------------------------------------

struct FrontCase {
  const char* name;
  std::string text;
  // No value means that nothing usable was read: a block without a single complete pair is
  // expected as nullopt, not as an empty map.
  std::optional<commands::skills::FrontMatter> expect;
};

// A line is split at its first colon, which is why a URL keeps its later ones. The value loses
// blanks, then double quotes, then single quotes, then blanks again: `"'in'"` ends as in, while
// `'"in"'` keeps its double quotes because they are not outermost when their turn comes. A pair
// with an empty key or value is dropped.
TEST(SkillFrontMatter, ReadsKeyValueLinesBetweenTheMarkers) {
  using FM = commands::skills::FrontMatter;
  // The closing marker is the next "---" anywhere after the first three bytes. "------" therefore
  // closes at once with an empty block, while "----" leaves a lone "-" line, which has no colon
  // and is ignored. In "description: a---b" the block ends after the a, so fullPath is never
  // reached.
  const std::vector<FrontCase> cases = {
      {"plain pairs, keys as written", "---\nname: demo\nDescription: Big\ndescription: small\n---\nbody\n",
       FM{{"name", "demo"}, {"Description", "Big"}, {"description", "small"}}},
      {"quoted value keeps its colon", "---\ndescription: \"Does this: that\"\n---\n",
       FM{{"description", "Does this: that"}}},
      {"URL keeps its colons", "---\nhomepage: https://example.test:8080/x\n---\n",
       FM{{"homepage", "https://example.test:8080/x"}}},
      {"single quotes outside double quotes keep the double quotes", "---\nd: '\"in\"'\n---\n", FM{{"d", "\"in\""}}},
      {"double quotes stripped before single quotes", "---\nd: \"'in'\"\n---\n", FM{{"d", "in"}}},
      {"every leading and trailing quote goes", "---\nd: \"\"x\"\"\"\n---\n", FM{{"d", "x"}}},
      {"blanks inside quotes are trimmed afterwards", "---\nd: \" x \"\n---\n", FM{{"d", "x"}}},
      {"CRLF lines", "---\r\na: 1\r\nb: 2\r\n---\r\n", FM{{"a", "1"}, {"b", "2"}}},
      {"indented line read as top level", "---\nmeta:\n  name: inner\n---\n", FM{{"name", "inner"}}},
      {"later line replaces earlier", "---\na: 1\na: 2\n---\n", FM{{"a", "2"}}},
      {"list items and lines without colon ignored", "---\ntags\n- one\na: b\n---\n", FM{{"a", "b"}}},
      {"only a key with an empty value", "---\nname:\n---\n", std::nullopt},
      {"only a colon without key", "---\n: value\n---\n", std::nullopt},
      {"value of quotes only", "---\nd: \"\"\n---\n", std::nullopt},
      {"byte-order mark first", "\xEF\xBB\xBF---\na: b\n---\n", std::nullopt},
      {"blank line first", "\n---\na: b\n---\n", std::nullopt},
      {"blank before the dashes", " ---\na: b\n---\n", std::nullopt},
      {"never closed", "---\na: b\n", std::nullopt},
      {"a first line of six dashes closes at once", "------\na: b\n---\n", std::nullopt},
      {"the search for the end starts at byte 3", "----\na: b\n---\n", FM{{"a", "b"}}},
      {"three dashes inside a value end the block", "---\ndescription: a---b\nfullPath: ~/x\n---\n",
       FM{{"description", "a"}}},
      {"closing marker need not start a line", "---\na: b ---\nc: d\n", FM{{"a", "b"}}},
      {"not UTF-8", "---\na: \xff\n---\n", std::nullopt},
      {"Unicode blanks trimmed", "---\n\u3000a\u00a0:\u2003b\u3000\n---\n", FM{{"a", "b"}}},
  };
  testing_support::TempDir dir;
  // The checks are not fatal, so one run reports every failing row by its name.
  for (const auto& c : cases) {
    auto file = dir.write("SKILL.md", c.text);
    EXPECT_EQ(commands::skills::parse_skill_frontmatter(file), c.expect) << c.name;
  }
  // A missing file gives the same answer as unusable text; a caller cannot tell the two apart.
  EXPECT_EQ(commands::skills::parse_skill_frontmatter(dir.path() / "missing.md"), std::nullopt);
}

}  // namespace
