// Dated copies of openclaw.json: listing, creating, deleting and restoring them.
#include <ctime>

#include "commands/config/store.hpp"
#include "tests/unit/config/config_fixture.hpp"

namespace {
using namespace config_testing;
using commands::BackupEntry;

// "openclaw-" + local time "%Y%m%d-%H%M%S" + ".json"
std::string stamped_name(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[64];
  // The result is 29 characters and a terminator, well within the buffer.
  std::strftime(buf, sizeof buf, "openclaw-%Y%m%d-%H%M%S.json", &local);
  return buf;
}

// openclaw-<8 digits>-<6 digits>[-<n>].json
bool is_backup_name(const std::string& name) {
  auto digits = [&](std::size_t at, std::size_t n) {
    // The bounds check comes first, so a name that is too short gives false instead of a read past
    // its end.
    if (at + n > name.size()) return false;
    for (std::size_t i = at; i < at + n; ++i)
      if (name[i] < '0' || name[i] > '9') return false;
    return true;
  };
  // The prefix fills positions 0 to 8, the date 9 to 16, the dash 17 and the time 18 to 23. The
  // checks run left to right, so name[17] is read only once 17 characters are known to exist, and
  // the substr at 24 cannot throw.
  if (!name.starts_with("openclaw-") || !digits(9, 8) || name[17] != '-' || !digits(18, 6)) return false;
  std::string rest = name.substr(24);
  if (rest == ".json") return true;
  // The shortest suffix is "-1.json" with 7 characters; "-.json" has 6 and no digit.
  if (!rest.starts_with("-") || !rest.ends_with(".json") || rest.size() < 7) return false;
  // Six characters are not digits: the dash and ".json". For "-12.json" that leaves 8 - 6 = 2
  // digits, starting at 25.
  return digits(25, rest.size() - 6);
}

// Runs the backup commands against the fixture's temporary directory. backups_ is only a path: the
// directory appears when a test puts a file there or a command creates it.
class Backup : public OpenclawDirTest {
 protected:
  fs::path backups_ = dir_ / "backups";

  // Asks the command instead of reading the disk, so the names come in the order the command lists
  // them.
  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    for (const auto& e : ok("list_backups")) names.push_back(e["name"].get<std::string>());
    return names;
  }
};

TEST_F(Backup, ListIsEmptyWithoutTheDirectoryAndDoesNotCreateIt) {
  EXPECT_EQ(ok("list_backups"), ordered_json::array());
  EXPECT_FALSE(fs::exists(backups_));
}

TEST_F(Backup, ListShowsOnlyJsonFilesWithSizeAndTime) {
  const std::time_t before = std::time(nullptr);
  // Only this file qualifies. The extension must be lower-case and last, a file called just
  // ".json" has no extension, and subdirectories are not searched.
  put("backups/old.json", "12345");
  put("backups/notes.JSON", "x");
  put("backups/openclaw.json.bak", "x");
  put("backups/.json", "x");
  put("backups/plugin-installs/openclaw-20260101-000000.json", "x");
  const std::time_t after = std::time(nullptr);

  const ordered_json list = ok("list_backups");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["name"], "old.json");
  EXPECT_EQ(list[0]["size"], 5);
  const auto created = list[0]["created_at"].get<std::int64_t>();
  // A second of slack on both sides, because file times and std::time may come from clocks of
  // different precision.
  EXPECT_GE(created, before - 1);
  EXPECT_LE(created, after + 1);
  std::vector<std::string> keys;
  // ordered_json keeps insertion order, so this also fixes the order of the keys.
  for (const auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "size", "created_at"}));
}

TEST_F(Backup, ListFailsWhenTheDirectoryCannotBeRead) {
  // A plain file in place of the directory is an error, unlike a missing directory, which gives an
  // empty list.
  put("backups", "a file");
  EXPECT_EQ(error("list_backups"), "读取备份目录失败: Not a directory (os error 20)");
}

TEST(BackupOrder, NewestFirstAndEqualTimesKeepTheirOrder) {
  struct Case {
    std::vector<std::int64_t> times;
    // For times 7, 7, 9, 7 the 9 at index 2 comes first and the equal ones follow as 0, 1, 3,
    // which requires a stable sort.
    std::vector<std::string> expected;  // names are the index of their time
  } cases[] = {
      {{100, 105, 102}, {"1", "2", "0"}},
      {{7, 7, 9, 7}, {"2", "0", "1", "3"}},
      {{0, 0}, {"0", "1"}},
  };
  for (const auto& c : cases) {
    std::vector<BackupEntry> entries;
    for (std::size_t i = 0; i < c.times.size(); ++i) entries.push_back({std::to_string(i), 0, c.times[i]});
    commands::sort_backups_newest_first(entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, c.expected);
  }
}

TEST_F(Backup, CreateCopiesTheConfigurationUnderADatedName) {
  // Deliberately invalid as JSON: the backup must copy bytes without parsing them.
  const std::string config = "{\"gateway\": {\"auth\": {\"token\": \"secret\"}}} not even JSON";
  put("openclaw.json", config);
  const ordered_json made = ok("create_backup");
  const std::string name = made["name"].get<std::string>();
  EXPECT_TRUE(is_backup_name(name)) << name;
  // Comparing dumped text checks the key order too, and that no created_at is returned.
  EXPECT_EQ(made.dump(), ordered_json({{"name", name}, {"size", config.size()}}).dump());
  EXPECT_EQ(slurp(backups_ / name), config);
  EXPECT_EQ(mode_of(backups_ / name), 0600u);
  EXPECT_EQ(listed_names(), std::vector<std::string>{name});
}

TEST_F(Backup, CreateWithoutConfigurationFailsAfterMakingTheDirectory) {
  EXPECT_EQ(error("create_backup"), "openclaw.json 不存在");
  EXPECT_TRUE(fs::is_directory(backups_));
}

TEST_F(Backup, BackupsInOneSecondNeverReplaceEachOther) {
  put("openclaw.json", "new");
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> taken;
  // Occupies this second and the next two, so the plain dated name is already taken and the backup
  // has to add "-1".
  for (std::time_t t = now; t <= now + 2; ++t) {  // whatever second the backup falls in
    taken.push_back(stamped_name(t));
    put(fs::path("backups") / taken.back(), "old " + taken.back());
  }
  const std::string name = ok("create_backup")["name"].get<std::string>();
  EXPECT_TRUE(is_backup_name(name)) << name;
  EXPECT_TRUE(name.ends_with("-1.json")) << name;
  EXPECT_EQ(slurp(backups_ / name), "new");
  for (const auto& t : taken) EXPECT_EQ(slurp(backups_ / t), "old " + t);

  const std::string next = ok("create_backup")["name"].get<std::string>();
  // Only inequality is checked, since the clock may have moved to another second by now.
  EXPECT_NE(next, name);
  EXPECT_EQ(slurp(backups_ / name), "new");
}

TEST_F(Backup, UnsafeOrMissingNamesTouchNothing) {
  put("openclaw.json", "current");
  put("backups/keep.json", "kept");
  // Slashes, backslashes and two dots in a row are refused anywhere in the name, even in the
  // harmless-looking x..json. The last name is well formed but has no file.
  struct Case {
    std::string name, error;
  } cases[] = {
      {"../openclaw.json", "非法文件名"},
      {"a/b.json", "非法文件名"},
      {"a\\b.json", "非法文件名"},
      {"..", "非法文件名"},
      {"x..json", "非法文件名"},
      {"nope.json", "备份文件不存在: nope.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error("delete_backup", {{"name", c.name}}), c.error);
    EXPECT_EQ(error("restore_backup", {{"name", c.name}}), c.error);
  }
  EXPECT_EQ(slurp(config_), "current");
  // A single entry shows that the refused restores stopped before making a safety copy.
  EXPECT_EQ(listed_names(), std::vector<std::string>{"keep.json"});
}

// An empty name passes the name check and joins to the backups directory, so the failure comes
// from the file operation itself.
TEST_F(Backup, TheEmptyNameIsTheDirectoryItself) {
  put("openclaw.json", "current");
  put("backups/keep.json", "kept");
  EXPECT_EQ(error("delete_backup", {{"name", ""}}), "删除失败: Is a directory (os error 21)");
  EXPECT_EQ(error("restore_backup", {{"name", ""}}), "恢复失败: Is a directory (os error 21)");
  EXPECT_EQ(slurp(config_), "current");
  EXPECT_EQ(listed_names().size(), 2u) << "the restore made its safety copy first";
}

TEST_F(Backup, DeleteRemovesTheFile) {
  put("backups/a.json", "a");
  put("backups/b.json", "b");
  EXPECT_EQ(ok("delete_backup", {{"name", "a.json"}}), nullptr);
  EXPECT_EQ(listed_names(), std::vector<std::string>{"b.json"});
}

TEST_F(Backup, RestorePutsTheBackupBackAndKeepsWhatItReplaced) {
  put("openclaw.json", "version 1");
  const std::string chosen = ok("create_backup")["name"].get<std::string>();
  // The restore may fall in the same second as the backup above, so its safety copy must not take
  // the chosen name.
  put("openclaw.json", "version 2");
  ::chmod(config_.c_str(), 0640);

  EXPECT_EQ(ok("restore_backup", {{"name", chosen}}), nullptr);
  EXPECT_EQ(slurp(config_), "version 1");
  // The mode of the replaced file survives, although the backup itself is 0600.
  EXPECT_EQ(mode_of(config_), 0640u);
  EXPECT_EQ(slurp(backups_ / chosen), "version 1") << "the safety copy never replaces the chosen backup";
  const auto names = listed_names();
  ASSERT_EQ(names.size(), 2u);
  // Both copies may carry the same time, so the safety copy is found by not being the chosen one,
  // not by its position.
  const std::string safety = names[0] == chosen ? names[1] : names[0];
  EXPECT_EQ(slurp(backups_ / safety), "version 2");
  EXPECT_FALSE(fs::exists(bak_)) << "a restore takes no store copy";
}

TEST_F(Backup, RestoreWithoutConfigurationCreatesAPrivateFile) {
  put("backups/saved.json", "{\"k\": 1}");
  EXPECT_EQ(ok("restore_backup", {{"name", "saved.json"}}), nullptr);
  EXPECT_EQ(slurp(config_), "{\"k\": 1}");
  // With no earlier file to take a mode from, the restored one is readable and writable by its
  // owner only.
  EXPECT_EQ(mode_of(config_), 0600u);
  EXPECT_EQ(listed_names(), std::vector<std::string>{"saved.json"}) << "nothing to keep, no safety copy";
}

}  // namespace
