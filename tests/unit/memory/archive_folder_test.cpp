// The opener's one exception for local paths: the folder of an archive that a backup or a memory
// export has just returned opens once; any other folder, or the same one again, stays refused.
#include <gtest/gtest.h>

#include "dispatch/command.hpp"
#include "shell/archive_folders.hpp"
#include "shell/native_fake.hpp"
#include "shell/plugins.hpp"

namespace {

// Plays a command's reply through the shell's wrapper and then asks the opener plugin for a
// folder, to see whether that reply allowed it. The grants live outside the fixture, so they are
// cleared both before and after each test; otherwise one test's folder could open in the next. The
// fake opener records what really reached it.
class ArchiveFolder : public ::testing::Test {
 protected:
  ArchiveFolder() {
    shell::clear_archive_folder_grants();
    ctx.opener = &opener;
  }
  ~ArchiveFolder() override { shell::clear_archive_folder_grants(); }

  // Passes a command's reply through the shell's wrapper, as the window does.
  void reply_of(std::string_view command, bool ok, nlohmann::ordered_json value) {
    // Set inside the callback, so a wrapper that swallowed the reply would not go unnoticed.
    bool passed = false;
    auto wrapped = shell::grant_archive_folder_on_reply(command, [&](dispatch::Reply r) {
      passed = true;
      EXPECT_EQ(r.value, value);
    });
    dispatch::Reply r;
    r.ok = ok;
    r.value = value;
    if (!ok) r.error = "失败";
    wrapped(std::move(r));
    EXPECT_TRUE(passed) << "the reply was not passed on";
  }
  dispatch::Reply open(const std::string& target) {
    dispatch::Reply out;
    // The result is read as soon as the call returns, so the plugin has to answer before that.
    shell::call_plugin(ctx, shell::Caller{}, "plugin:opener|open_url", {{"url", target}},
                       [&](dispatch::Reply r) { out = std::move(r); });
    return out;
  }

  shell::FakeOpener opener;
  shell::PluginContext ctx;
};

TEST_F(ArchiveFolder, FolderOfAPath) {
  EXPECT_EQ(shell::archive_folder_of("/tmp/a/x.zip"), "/tmp/a");
  // With no folder part, or only the root above it, the path itself comes back, so "/x.zip" never
  // yields "/".
  EXPECT_EQ(shell::archive_folder_of("x.zip"), "x.zip");
  EXPECT_EQ(shell::archive_folder_of("/x.zip"), "/x.zip");
}

TEST_F(ArchiveFolder, OpensTheReturnedFolderOnce) {
  EXPECT_FALSE(open("/tmp/t").ok) << "no archive returned yet";
  // The second round uses the same folder again: a used grant is gone, but a new reply gives a new
  // one.
  for (const char* command : {"backup_agent", "export_memory_zip"}) {
    reply_of(command, true, "/tmp/t/archive.zip");
    const auto first = open("/tmp/t");
    EXPECT_TRUE(first.ok) << command << ": " << first.error;
    ASSERT_FALSE(opener.opened.empty());
    EXPECT_EQ(opener.opened.back(), "file:///tmp/t");
    const auto again = open("/tmp/t");
    EXPECT_FALSE(again.ok) << command;
    EXPECT_NE(again.error.find("not allowed"), std::string::npos) << again.error;
  }
  // One opening per command; the refused attempts never reached the opener.
  EXPECT_EQ(opener.opened.size(), 2u);
}

TEST_F(ArchiveFolder, NothingElseLocalOpens) {
  reply_of("backup_agent", true, "/tmp/t/archive.zip");
  reply_of("backup_agent", false, nullptr);
  reply_of("export_memory_zip", true, "relative/x.zip");
  reply_of("read_memory_file", true, "/home/u/secret/x.md");
  // The first three are near misses of the granted "/tmp/t": its parent, the archive itself and a
  // trailing slash. The others come from a relative path, a command that returns no archive, and
  // the URL form.
  for (const std::string target : {"/tmp", "/tmp/t/archive.zip", "/tmp/t/", "relative", "/home/u/secret", "file:///tmp/t"}) {
    EXPECT_FALSE(open(target).ok) << target;
  }
  EXPECT_TRUE(opener.opened.empty());
}

}  // namespace
