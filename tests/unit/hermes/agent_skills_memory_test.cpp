// Hermes Agent's skills folder (groups, names, descriptions, reading one inside the folder only)
// and its two memory files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/fs.hpp"
#include "tests/unit/hermes/hermes_env.hpp"
#include "tests/unit/support/command_test.hpp"

namespace {

using hermes_testing::HermesEnv;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Checks the commands that list skills, read one skill, and read or write the two memory files,
// all against a temporary Hermes home. Each test writes files through env, calls a command by name
// through ok_async or error_async, and compares the returned value or error text. The listing
// tests look entries up with group_of; the memory test also inspects the files on disk. Since
// skills is computed from env, env has to be declared first.
class HermesSkillsMemory : public testing_support::CommandTest<json> {
 protected:
  HermesEnv env;
  fs::path skills = env.hermes_home() / "skills";
};

// Returns a pointer into groups, so the listing has to outlive it; null means no group of that
// category holds the file. A group without a match does not end the search, because _root can
// appear several times with one file in each.
const json* group_of(const json& groups, const std::string& category, const std::string& file) {
  for (const auto& g : groups) {
    if (g["category"] != category) continue;
    for (const auto& s : g["skills"]) {
      if (s["file"] == file) return &s;
    }
  }
  return nullptr;
}

TEST_F(HermesSkillsMemory, SkillGroups) {
  EXPECT_EQ(ok_async("hermes_skills_list"), json::array());
  const std::string long_line = std::string(198, 'a') + "中文";  // 204 bytes; byte 200 falls inside 中
  // The front matter says x, yet the expected name is Top Skill: the heading wins, and its
  // trailing blank is trimmed.
  env.write(skills / "top.md", "---\nname: x\n---\n# Top Skill \nSome long enough description line\n");
  env.write(skills / "plain.md", "no heading here at all\n");
  env.write(skills / "readme.txt", "# Not a skill\n");
  // Only the last line qualifies as a description: headings and blank lines are passed over,
  // "short" is too short, and the chosen line loses its outer blanks and carriage return.
  env.write(skills / "dev" / "a.md", "# Alpha\r\n\r\n## A long heading line, not a description\r\nshort\r\n  Alpha does things well  \r\n");
  env.write(skills / "dev" / "b.md", "# Beta\n" + long_line + "\n");
  env.write(skills / "dev" / "c.md", "#NoBlank heading\n# \n1234567890\n");
  // Only files directly inside a category folder count, so this one must appear neither under dev
  // nor under nested.
  env.write(skills / "dev" / "nested" / "deep.md", "# Deep\n");
  env.write(skills / "dev" / "notes.txt", "# Text\n");
  env.write(skills / "ops" / "x.md", "# Xray\n## only headings here, each long enough\n");
  fs::create_directories(skills / "empty");
  env.write(env.root() / "linked.md", "# Linked\n");
  fs::create_symlink(env.root() / "linked.md", skills / "link.md");

  json groups = ok_async("hermes_skills_list");
  size_t root_groups = 0;
  for (const auto& g : groups) {
    if (g["category"] == "_root") {
      ++root_groups;
      EXPECT_EQ(g["skills"].size(), 1u);
    }
    EXPECT_NE(g["category"], "empty");
  }
  EXPECT_EQ(root_groups, 3u);  // top.md, plain.md and the link, each a group of its own
  // Three _root groups plus dev and ops make five; the folder without skills adds none.
  EXPECT_EQ(groups.size(), 5u) << groups;

  const json* top = group_of(groups, "_root", "top.md");
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, json({{"description", ""}, {"file", "top.md"}, {"name", "Top Skill"}, {"path", (skills / "top.md").string()}}));
  EXPECT_EQ((*group_of(groups, "_root", "plain.md"))["name"], "plain");
  EXPECT_EQ((*group_of(groups, "_root", "link.md"))["name"], "Linked");

  // In b.md, 中 fills bytes 198 to 200 counting from 0, so a cut at 200 would split it; the cut
  // moves back to 198 and the dots follow.
  struct Case {
    const char* category;
    const char* file;
    std::string name, description;
  } cases[] = {
      {"dev", "a.md", "Alpha", "Alpha does things well"},
      {"dev", "b.md", "Beta", std::string(198, 'a') + "..."},
      {"dev", "c.md", "", ""},
      {"ops", "x.md", "Xray", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const json* s = group_of(groups, c.category, c.file);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["name"], c.name);
    EXPECT_EQ((*s)["description"], c.description);
  }
  EXPECT_FALSE(group_of(groups, "dev", "deep.md"));
  EXPECT_FALSE(group_of(groups, "nested", "deep.md"));
  EXPECT_FALSE(group_of(groups, "dev", "notes.txt"));
}

TEST_F(HermesSkillsMemory, DescriptionCutAtACharacterBoundary) {
  const std::string exact = std::string(198, 'b') + "é";  // 200 bytes: kept whole
  const std::string over = std::string(199, 'c') + "é" + "tail";  // é straddles byte 200
  env.write(skills / "cat" / "exact.md", "# E\n" + exact + "\n");
  env.write(skills / "cat" / "over.md", "# O\n" + over + "\n");
  // Ten bytes are skipped and eleven are accepted, which pins the shortest text that can be a
  // description.
  env.write(skills / "cat" / "ten.md", "# T\n0123456789\n01234567890\n");
  json groups = ok_async("hermes_skills_list");
  EXPECT_EQ((*group_of(groups, "cat", "exact.md"))["description"], exact);
  EXPECT_EQ((*group_of(groups, "cat", "over.md"))["description"], std::string(199, 'c') + "...");
  EXPECT_EQ((*group_of(groups, "cat", "ten.md"))["description"], "01234567890");
}

TEST_F(HermesSkillsMemory, SkillDetailStaysInsideTheFolder) {
  env.write(skills / "dev" / "a.md", "# Alpha\nbody\n");
  env.write(env.hermes_home() / "config.yaml", "secret: 1\n");
  // The link's own path lies inside the folder, so only a check on the resolved target can refuse
  // it.
  fs::create_symlink(env.hermes_home() / "config.yaml", skills / "dev" / "escape.md");
  EXPECT_EQ(ok_async("hermes_skill_detail", {{"filePath", (skills / "dev" / "a.md").string()}}), "# Alpha\nbody\n");
  // A path with .. in it is fine as long as it resolves to a place inside the folder.
  EXPECT_EQ(ok_async("hermes_skill_detail", {{"filePath", (skills / "dev" / ".." / "dev" / "a.md").string()}}),
            "# Alpha\nbody\n");
  for (const fs::path& p : {skills / ".." / "config.yaml", skills / "dev" / "escape.md", fs::path("/etc/hostname")}) {
    EXPECT_EQ(error_async("hermes_skill_detail", {{"filePath", p.string()}}), "Access denied") << p;
  }
  // The prefix is 12 bytes long, so a size above 12 proves that a reason follows it.
  const std::string e = error_async("hermes_skill_detail", {{"filePath", (skills / "missing.md").string()}});
  EXPECT_TRUE(e.starts_with("Path error: ") && e.size() > 12) << e;
  // These two bytes are not valid UTF-8, so the read has to fail instead of returning broken text.
  env.write(skills / "bin.md", std::string("\xff\xfe", 2));
  EXPECT_TRUE(error_async("hermes_skill_detail", {{"filePath", (skills / "bin.md").string()}})
                  .starts_with("Failed to read skill: "));
}

TEST_F(HermesSkillsMemory, MemoryFiles) {
  const fs::path memories = env.hermes_home() / "memories";
  // Reading before anything was written is no error, and it must not create the memories folder
  // either.
  for (const json& type : {json("user"), json("memory"), json(nullptr)}) {
    EXPECT_EQ(ok_async("hermes_memory_read", {{"type", type}}), "");
  }
  EXPECT_FALSE(fs::exists(memories));

  EXPECT_EQ(ok_async("hermes_memory_write", {{"type", "user"}, {"content", "# Profile\nlikes tea\n"}}), "ok");
  EXPECT_EQ(ok_async("hermes_memory_read", {{"type", "user"}}), "# Profile\nlikes tea\n");
  EXPECT_FALSE(fs::exists(memories / "MEMORY.md"));
  // Any other type, "User" included, is the notes file.
  EXPECT_EQ(ok_async("hermes_memory_write", {{"type", "User"}, {"content", "notes"}}), "ok");
  EXPECT_EQ(ok_async("hermes_memory_read", {}), "notes");
  EXPECT_EQ(ok_async("hermes_memory_read", {{"type", "user"}}), "# Profile\nlikes tea\n");

  // Replaced whole, keeping the file's mode, with no temporary file left behind.
  ::chmod((memories / "USER.md").c_str(), 0600);
  EXPECT_EQ(ok_async("hermes_memory_write", {{"type", "user"}, {"content", ""}}), "ok");
  EXPECT_EQ(ok_async("hermes_memory_read", {{"type", "user"}}), "");
  struct stat st{};
  ASSERT_EQ(::stat((memories / "USER.md").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions set by chmod above.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(memories)) ++files;
  // USER.md and MEMORY.md are the two; a leftover temporary file would make it three.
  EXPECT_EQ(files, 2u);

  env.write(memories / "MEMORY.md", std::string("\xff", 1));
  EXPECT_TRUE(error_async("hermes_memory_read", {}).starts_with("Failed to read memory: "));
  // The home is a file: the folder cannot be made.
  fs::remove_all(env.hermes_home());
  env.write(env.hermes_home(), "not a folder");
  EXPECT_TRUE(error_async("hermes_memory_write", {{"content", "x"}}).starts_with("Failed to create dir: "));
}

}  // namespace
