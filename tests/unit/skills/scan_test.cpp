// The local skill scan through skills_list, skills_check and skills_info: what is listed, in which
// order, with which fields, and the two forms of the list result.
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "tests/unit/skills/skills_env.hpp"

namespace {
namespace fs = std::filesystem;
using skills_testing::SkillsEnv;

// Builds skill folders on disk, runs the three reading commands and compares the JSON they return.
// Entries from all searched roots are merged and sorted by name, with root order deciding between
// equal names; an absent root is passed over, but one that cannot be listed fails the whole
// command. Results are held as ordered_json, which keeps keys in the order the command gave them,
// so the key order can be checked as well. Tests that change the disk call the command again
// afterwards, because an earlier result does not follow the change.
class SkillScan : public testing_support::CommandTest<ordered_json> {
 protected:
  // Order and repeats are kept, so one comparison checks sorting and duplicates together.
  std::vector<std::string> names(const ordered_json& skills) {
    std::vector<std::string> out;
    for (const auto& s : skills) out.push_back(s["name"]);
    return out;
  }
  // Every object's keys, at any depth, in byte order.
  static void expect_sorted_keys(const ordered_json& value, const std::string& where) {
    // This works only on ordered_json: plain json sorts its keys by itself, and the check could
    // never fail.
    if (value.is_object()) {
      std::string last;
      bool first = true;
      for (const auto& item : value.items()) {
        // `first` lets any first key pass, even an empty one, which is not less than the initial
        // "". The strict comparison also refuses a repeated key.
        EXPECT_TRUE(first || last < item.key()) << where << ": " << item.key() << " after " << last;
        last = item.key();
        first = false;
        expect_sorted_keys(item.value(), where + "." + item.key());
      }
    } else if (value.is_array()) {
      // Elements keep their own order, which is not checked here; only objects inside them are.
      for (const auto& v : value) expect_sorted_keys(v, where);
    }
  }
  // A name alone is ambiguous when two roots hold the same skill, so the source is matched too.
  // The pointer leads into `skills` and is valid only while that value lives unchanged; null means
  // no match.
  const ordered_json* find(const ordered_json& skills, const std::string& name, const std::string& source) {
    for (const auto& s : skills) {
      if (s["name"] == name && s["source"] == source) return &s;
    }
    return nullptr;
  }

  SkillsEnv env_;
};

TEST_F(SkillScan, ListsEveryDirectoryAndLinkOfEveryRootSortedByBytes) {
  const fs::path oc = env_.custom_root();
  env_.skill(oc, "zeta");
  // The manifest calls itself Other, yet the entry is listed as Alpha: the folder decides the
  // name.
  env_.skill(oc, "Alpha", "---\ndescription: from the manifest\nname: Other\nfullPath: ~/skills/Alpha\n---\n");
  // Both files give a description and the manifest's wins; the homepage is only here, so it comes
  // from the package.
  env_.write(oc / "Alpha/package.json", R"({"description":"from the package","homepage":"https://h.test"})");
  env_.skill(oc, "中文");
  env_.skill(oc, "dup");
  env_.skill(env_.claude_root(), "dup");
  env_.skill(oc, ".hidden");
  env_.skill(oc, "bare", "");  // no SKILL.md
  env_.write(oc / "notes.txt", "a file, not a skill");
  fs::create_symlink(env_.root() / "nowhere", oc / "ghost");
  env_.skill(env_.root() / "elsewhere", "linked");
  // create_symlink does not create parent folders; the Claude root exists because "dup" was put
  // there above.
  fs::create_symlink(env_.root() / "elsewhere/linked", env_.claude_root() / "linked");

  ordered_json list = ok_async("skills_list", {{"agentId", nullptr}});
  expect_sorted_keys(list, "result");
  const auto& skills = list["skills"];
  // Seven entries come from the custom root and two from the Claude root; notes.txt is left out.
  // In bytes, "." (0x2E) precedes "A" (0x41), then the small letters, and "中" starts with 0xE4.
  EXPECT_EQ(names(skills), (std::vector<std::string>{".hidden", "Alpha", "bare", "dup", "dup", "ghost", "linked", "zeta",
                                                     "中文"}));
  ASSERT_TRUE(find(skills, "dup", "OpenClaw 自定义") && find(skills, "dup", "Claude 自定义"));
  EXPECT_EQ(skills[3]["source"], "OpenClaw 自定义") << "equal names keep root order";
  EXPECT_EQ(skills[4]["source"], "Claude 自定义");

  const ordered_json& alpha = *find(skills, "Alpha", "OpenClaw 自定义");
  // Equality of ordered_json depends on key order, so the keys of this text must stay sorted.
  // `fullPath` is the manifest's text with its tilde unexpanded, while `filePath` is the real
  // folder.
  EXPECT_EQ(alpha, ordered_json::parse(R"({"blockedByAllowlist":false,"bundled":false,
      "description":"from the manifest","disabled":false,"eligible":true,"emoji":"🧩",
      "filePath":")" + (oc / "Alpha").string() + R"(","fullPath":"~/skills/Alpha","homepage":"https://h.test",
      "install":[],"missing":{"anyBins":[],"bins":[],"config":[],"env":[],"os":[]},"missingDeps":[],
      "name":"Alpha","source":"OpenClaw 自定义"})"));
  const ordered_json& bare = *find(skills, "bare", "OpenClaw 自定义");
  // Not ready although no dependency is missing: a skill without SKILL.md is never eligible here.
  EXPECT_FALSE(bare["eligible"]);
  EXPECT_EQ(bare["missingDeps"], ordered_json::array());
  EXPECT_EQ(bare["description"], "");
  EXPECT_EQ(bare["homepage"], nullptr);
  // An absent `fullPath` leaves the key out, whereas an absent homepage is reported as null.
  EXPECT_FALSE(bare.contains("fullPath"));
  EXPECT_FALSE((*find(skills, "ghost", "OpenClaw 自定义"))["eligible"]) << "a dangling link is listed, not ready";
  const ordered_json& linked = *find(skills, "linked", "Claude 自定义");
  EXPECT_TRUE(linked["eligible"]);
  EXPECT_EQ(linked["filePath"], (env_.claude_root() / "linked").string()) << "the link's own path";

  // `missingDeps` counts whatever is not ready, here bare and ghost, though bare's own list is
  // empty: 9 - 2 = 7 ready.
  EXPECT_EQ(list["summary"], ordered_json::parse(R"({"missingDeps":2,"ready":7,"total":9})"));
  EXPECT_EQ(list["source"], "local-scan");
  EXPECT_EQ(list["cliAvailable"], false);
  const auto& diag = list["diagnostic"];
  EXPECT_EQ(diag["status"], "scanned");
  EXPECT_EQ(diag["cli"], nullptr);
  EXPECT_EQ(diag["scannedRoots"][0], "OpenClaw 自定义: " + oc.string());
  EXPECT_EQ(diag["scannedRoots"][1], "Claude 自定义: " + env_.claude_root().string());
  const std::string at = diag["scannedAt"];
  // Date, "T" and time take 19 characters and the offset 6, so 25 is the least; fractions of a
  // second may add more. The length is tested first because size() - 6 would wrap around on a
  // shorter text.
  EXPECT_TRUE(at.size() >= 25 && at.compare(at.size() - 6, 6, "+00:00") == 0 && at[10] == 'T') << at;
}

TEST_F(SkillScan, DependenciesDecideReadiness) {
  const fs::path skill = env_.skill(env_.custom_root(), "deps");
  env_.write(skill / "package.json", R"({"dependencies":{"zod":"^3","@scope/pkg":"1","left-pad":"1"}})");
  // Runs the command anew for each question and returns a copy of the entry, so nothing refers
  // into the temporary result.
  auto entry = [&] { return ok_async("skills_check")["skills"][0]; };

  EXPECT_EQ(entry()["missingDeps"], ordered_json::parse(R"(["@scope/pkg","left-pad","zod"])")) << "byte order";
  EXPECT_FALSE(entry()["eligible"]);
  // An empty folder is enough to count as installed.
  fs::create_directories(skill / "node_modules/@scope/pkg");
  fs::create_directories(skill / "node_modules/zod");
  EXPECT_EQ(entry()["missingDeps"], ordered_json::parse(R"(["left-pad"])")) << "a scoped name is two folders";
  fs::create_directories(skill / "node_modules/left-pad");
  EXPECT_TRUE(entry()["eligible"]);

  // A broken package.json contributes nothing, so it cannot make a skill not ready.
  env_.write(skill / "package.json", "{ not json");
  // With the folders gone, the three earlier dependencies would be missing again if they were
  // still remembered.
  fs::remove_all(skill / "node_modules");
  EXPECT_TRUE(entry()["eligible"]);
}

TEST_F(SkillScan, NoSkillsGiveTheDiagnosticForm) {
  fs::create_directories(env_.custom_root());
  env_.write(env_.custom_root() / "README", "no skills here");
  ordered_json list = ok_async("skills_list");
  // The roots are copied from the result itself, since an openclaw program on the machine could
  // add one; the Claude root is checked separately below. This form has neither `summary` nor
  // `scannedAt`, even though the custom root exists and holds a file.
  const ordered_json expected = {
      {"cliAvailable", false},
      {"diagnostic",
       {{"cli", nullptr},
        {"message", "未在本地自定义目录中发现 Skills"},
        {"scannedRoots", ordered_json(list["diagnostic"]["scannedRoots"])},
        {"status", "no-skills-dir"}}},
      {"skills", ordered_json::array()},
      {"source", "local-scan"}};
  EXPECT_EQ(list, expected);
  EXPECT_EQ(list["diagnostic"]["scannedRoots"][1], "Claude 自定义: " + env_.claude_root().string())
      << "listed though it does not exist";
}

TEST_F(SkillScan, RootThatCannotBeListedFailsTheScan) {
  env_.write(env_.custom_root(), "a file where the root should be");
  // Listing a plain file fails with error 20, and the message names the root concerned.
  const std::string expected = "读取 Skills 目录失败 (" + env_.custom_root().string() + "): Not a directory (os error 20)";
  EXPECT_EQ(error_async("skills_list"), expected);
  EXPECT_EQ(error_async("skills_check"), expected);
}

TEST_F(SkillScan, AgentDirectoryWithoutPermissionFailsTheList) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  env_.write_config({{"agents", {{"list", {{{"id", "ops"}, {"workspace", (env_.root() / "ws").string()}}}}}}});
  const fs::path dir = env_.root() / "ws/skills";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::none);
  EXPECT_EQ(error_async("skills_list", {{"agentId", "ops"}}),
            "读取 Skills 目录失败 (" + dir.string() + "): Permission denied (os error 13)");
  // Given back so that a recursive removal of the temporary folder can open it. The check above is
  // not fatal, so this line runs even when it fails.
  fs::permissions(dir, fs::perms::owner_all);
}

TEST_F(SkillScan, CheckCountsTheDefaultRoots) {
  env_.skill(env_.custom_root(), "a");
  env_.skill(env_.claude_root(), "b", "");
  env_.write_config({{"agents", {{"list", {{{"id", "ops"}, {"workspace", (env_.root() / "ws").string()}}}}}}});
  env_.skill(env_.root() / "ws/skills", "agent-only");
  // skills_check is called without an agent, so "agent-only" stays out although its workspace is
  // configured.
  ordered_json check = ok_async("skills_check");
  EXPECT_EQ(check["total"], 2);
  EXPECT_EQ(check["ready"], 1);
  EXPECT_EQ(check["missingDeps"], 1);
  EXPECT_EQ(names(check["skills"]), (std::vector<std::string>{"a", "b"}));
  expect_sorted_keys(check, "check");
  // With the agent, its folder takes the place of the custom root, so "a" disappears; the Claude
  // root is searched in both cases.
  EXPECT_EQ(names(ok_async("skills_list", {{"agentId", "ops"}})["skills"]), (std::vector<std::string>{"agent-only", "b"}));
}

TEST_F(SkillScan, InfoDescribesTheFirstRootsCopy) {
  env_.skill(env_.custom_root(), "dup", "---\ndescription: custom copy\n---\n");
  env_.write(env_.custom_root() / "dup/package.json",
             R"({"version":"1.2.0","author":{"name":"Ann"},"dependencies":{"b":"1","a":"1"},"description":"pkg"})");
  env_.skill(env_.claude_root(), "dup", "---\ndescription: claude copy\n---\n");
  // No SKILL.md is written for this one: a folder is enough to be found. The author is a plain
  // text here and an object with a name above; both forms give just the name.
  env_.write(env_.claude_root() / "solo/package.json", R"({"author":"Bob"})");

  ordered_json info = ok_async("skills_info", {{"name", "dup"}, {"agentId", nullptr}});
  expect_sorted_keys(info, "info");
  // The two dependencies come back sorted, and as node_modules is absent both are missing, which
  // makes the skill not eligible.
  EXPECT_EQ(info, ordered_json::parse(R"({"author":"Ann","blockedByAllowlist":false,"bundled":false,
      "dependencies":["a","b"],"description":"custom copy","disabled":false,"eligible":false,"emoji":"🧩",
      "filePath":")" + (env_.custom_root() / "dup").string() + R"(","homepage":null,"install":[],
      "missing":{"anyBins":[],"bins":[],"config":[],"env":[],"os":[]},"missingDeps":["a","b"],"name":"dup",
      "requirements":{"bins":[],"config":[],"env":[]},"source":"OpenClaw 自定义","version":"1.2.0"})"));

  ordered_json solo = ok_async("skills_info", {{"name", "solo"}});
  EXPECT_EQ(solo["author"], "Bob");
  EXPECT_EQ(solo["version"], nullptr);
  EXPECT_EQ(solo["source"], "Claude 自定义");
  EXPECT_EQ(solo["description"], "");
  EXPECT_EQ(error_async("skills_info", {{"name", "nowhere"}}), "Skill「nowhere」不存在");
}

}  // namespace
