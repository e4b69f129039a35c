// Backups of an agent's data folder through the dispatcher, read back with Python's zipfile: entry
// names, Deflate, the fixed date, no folder entries, a private archive; links followed but every
// folder entered once; failures leave no archive; whatever lies at the archive's name is replaced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "commands/agents/agents.hpp"
#include "tests/unit/agents/agent_env.hpp"
#include "tests/unit/support/file_checks.hpp"

namespace {
namespace fs = std::filesystem;
using agent_testing::AgentEnv;
using agent_testing::read_zip;
using testing::StartsWith;
using testing::UnorderedElementsAreArray;
using testing_support::slurp;

// Formats a time the way archive names carry it, in local time, such as "20240131-235959": 15
// characters and the closing NUL, well within the buffer.
std::string stamp_at(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

class AgentBackup : public testing_support::CommandTest<json> {
 protected:
  // Only composes the path; tests create the folder themselves, so that a missing one can be
  // tested too.
  fs::path data(const std::string& id = "ops") const { return env_.openclaw_dir() / "agents" / id; }
  // Names and texts of the archive's entries, checking on the way what every entry must be.
  std::map<std::string, std::string> entries_of(const fs::path& archive) {
    json z = read_zip(archive);
    EXPECT_FALSE(z.contains("error")) << z.dump();
    // Python's testzip gives the name of the first damaged entry, or None, which arrives as null.
    EXPECT_EQ(z["bad"], nullptr) << "an entry fails its CRC check";
    EXPECT_EQ(z["mode"], 0600) << "the archive is not private";
    std::map<std::string, std::string> out;
    for (const auto& e : z["entries"]) {
      const std::string name = e["name"];
      EXPECT_EQ(e["method"], 8) << name << " is not Deflate-compressed";
      // 1 January 1980 is the earliest date a zip entry can hold.
      EXPECT_EQ(e["date"], json({1980, 1, 1, 0, 0, 0})) << name;
      EXPECT_EQ(e["isDir"], false) << name;
      // Octal: 0100000 marks a regular file and 0644 is its permissions.
      EXPECT_EQ(e["unixMode"], 0100644) << name;
      // A zip may hold the same name twice, which the map would hide; emplace reports it by
      // returning false.
      EXPECT_TRUE(out.emplace(name, e["text"]).second) << name << " twice";
    }
    return out;
  }

  AgentEnv env_;
};

TEST_F(AgentBackup, ArchivesEveryFileBelowTheDataFolder) {
  env_.write(data() / "workspace/SOUL.md", "soul");
  env_.write(data() / "agent/models.json", "{\"providers\": {}}");
  env_.write(data() / "workspace/notes/深/记忆.md", std::string(200000, 'z'));
  fs::create_directories(data() / "empty/inner");
  // A link to a folder elsewhere is followed; links back into the tree end at folders already entered.
  env_.write(env_.root() / "shared/tool.txt", "shared");
  fs::create_directory_symlink(env_.root() / "shared", data() / "workspace/linked");
  // A relative target counts from the link's own folder, so ".." in workspace/notes leads back to
  // workspace. Following it without a record of entered folders would never end.
  fs::create_directory_symlink("..", data() / "workspace/notes/up");
  fs::create_directory_symlink(data(), data() / "agent/self");
  env_.write(env_.root() / "outside.md", "outside");
  fs::create_symlink(env_.root() / "outside.md", data() / "workspace/file-link.md");

  // The name carries the time in whole seconds, and the clock may tick during the call. Taking the
  // time on both sides lets the loop below accept each second in between.
  const std::time_t before = std::time(nullptr);
  const std::string path = json(ok("backup_agent", {{"id", "ops"}}));
  const std::time_t after = std::time(nullptr);
  const fs::path archive(path);
  EXPECT_EQ(archive.parent_path(), env_.tmp());
  bool named = false;
  for (std::time_t t = before; t <= after; ++t) named |= archive.filename() == "agent-ops-" + stamp_at(t) + ".zip";
  EXPECT_TRUE(named) << archive;

  const auto entries = entries_of(archive);
  std::vector<std::string> names;
  for (const auto& [name, text] : entries) names.push_back(name);
  // Five names in no set order, as directory iteration promises none. The empty folders and the
  // two links back into the tree add nothing.
  EXPECT_THAT(names, UnorderedElementsAreArray({"workspace/SOUL.md", "agent/models.json", "workspace/notes/深/记忆.md",
                                                "workspace/linked/tool.txt", "workspace/file-link.md"}));
  EXPECT_EQ(entries.at("workspace/notes/深/记忆.md"), std::string(200000, 'z'));
  EXPECT_EQ(entries.at("workspace/linked/tool.txt"), "shared");
  EXPECT_EQ(entries.at("workspace/file-link.md"), "outside");
  EXPECT_EQ(std::distance(fs::directory_iterator(env_.tmp()), fs::directory_iterator()), 1) << "stray files";
}

// An existing but empty folder is a success with no entries, unlike a missing one, which is an
// error.
TEST_F(AgentBackup, EmptyDataFolderGivesAnEmptyArchive) {
  fs::create_directories(data());
  const fs::path archive = std::string(json(ok("backup_agent", {{"id", "ops"}})));
  EXPECT_TRUE(entries_of(archive).empty());
}

TEST_F(AgentBackup, PipesAndSocketsAreLeftOut) {
  env_.write(data() / "workspace/a.md", "a");
  // Opening a pipe for reading blocks until a writer comes, so a backup that tried to read this
  // one would hang.
  ASSERT_EQ(::mkfifo((data() / "workspace/pipe").c_str(), 0600), 0);
  const fs::path archive = std::string(json(ok("backup_agent", {{"id", "ops"}})));
  const auto entries = entries_of(archive);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first, "workspace/a.md");
}

// Covers a missing folder, an unreadable entry and a plain file in the folder's place. The broken
// link is reported by its path relative to the data folder. The closing check covers all three,
// including the second, where a.md may already have been packed.
TEST_F(AgentBackup, FailuresLeaveNoArchive) {
  EXPECT_EQ(error("backup_agent", {{"id", "ghost"}}), "Agent「ghost」数据目录不存在");

  env_.write(data() / "workspace/a.md", "a");
  fs::create_symlink(env_.root() / "nowhere", data() / "workspace/broken.md");
  EXPECT_THAT(error("backup_agent", {{"id", "ops"}}), StartsWith("读取 workspace/broken.md 失败: "));

  env_.write(data("file-agent"), "not a folder");
  EXPECT_THAT(error("backup_agent", {{"id", "file-agent"}}), StartsWith("读取目录失败: "));

  EXPECT_TRUE(fs::is_empty(env_.tmp())) << "a partial archive was left";
}

TEST_F(AgentBackup, MissingTemporaryFolderFailsCreation) {
  env_.write(data() / "a.md", "a");
  // This works because the folder is still empty; TMPDIR goes on naming it.
  fs::remove(env_.tmp());
  EXPECT_THAT(error("backup_agent", {{"id", "ops"}}), StartsWith("创建 zip 失败: "));
}

TEST_F(AgentBackup, WhateverLiesAtTheNameIsReplacedNotFollowed) {
  env_.write(data() / "a.md", "new");
  // The archive's name for this second and the next few: a link to a file of someone else's, and
  // an older archive of the same name.
  const fs::path victim = env_.write(env_.root() / "victim.txt", "precious");
  const std::time_t now = std::time(nullptr);
  // Occupies the names of five seconds, now to now + 4, so the backup should meet one even if the
  // clock ticks. Odd seconds get the link and even ones the old archive, so a single run exercises
  // one of the two.
  for (std::time_t t = now; t < now + 5; ++t) {
    const fs::path name = env_.tmp() / ("agent-ops-" + stamp_at(t) + ".zip");
    if (t % 2) {
      fs::create_symlink(victim, name);
    } else {
      env_.write(name, "old archive");
    }
  }
  const fs::path archive = std::string(json(ok("backup_agent", {{"id", "ops"}})));
  EXPECT_EQ(slurp(victim), "precious");
  // symlink_status does not follow links, so a link left in place would fail here even though its
  // target is a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(archive))) << archive;
  const auto entries = entries_of(archive);
  // Exactly one entry shows that the old contents were replaced, not added to.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.at("a.md"), "new");
}

}  // namespace
