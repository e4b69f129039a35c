// Launch at login through the XDG autostart entry, under a temporary configuration home.
#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "platform/autostart.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

std::string read(const fs::path& p) {
  // A file that cannot be read gives a marker text, so the comparison fails visibly and nothing is
  // thrown.
  std::error_code ec;
  return core::read_file(p, ec).value_or("<unreadable>");
}

TEST(XdgAutostart, EntryAppearsAndDisappearsUnderXdgConfigHome) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  platform::XdgAutostart autostart("tavlin-zazezedez", "Tavlin Zazezedez", "/opt/tavlin/tavlin-zazezedez");
  const fs::path entry = dir.path() / "config/autostart/tavlin-zazezedez.desktop";
  // The steps below look at this path, so a wrong one ends the test here.
  ASSERT_EQ(autostart.entry_path(), entry);

  EXPECT_FALSE(autostart.is_enabled());
  autostart.enable();  // creates autostart/ as well
  EXPECT_TRUE(autostart.is_enabled());
  EXPECT_EQ(read(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Tavlin Zazezedez\n"
            "Comment=Tavlin Zazezedez startup script\n"
            "Exec=/opt/tavlin/tavlin-zazezedez\n"
            "StartupNotify=false\n"
            "Terminal=false\n");
  autostart.enable();  // again: still one entry, nothing left beside it
  // Counts what is in the directory: a second entry or a temporary file left by the rewrite would
  // make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  autostart.disable();
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_NO_THROW(autostart.disable());  // nothing to remove is no failure
}

TEST(XdgAutostart, WithoutAUsableXdgConfigHomeTheEntryGoesBelowHomeConfig) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  platform::XdgAutostart autostart("tavlin-zazezedez", "Tavlin Zazezedez", "/usr/bin/tavlin-zazezedez");
  // The XDG rules treat an empty variable as unset and tell programs to ignore a relative path.
  // The autostart object is older than both values, so they count only if the path is worked out
  // at the call.
  for (const char* value : {"", "relative/config"}) {
    ScopedEnv config("XDG_CONFIG_HOME", value);
    EXPECT_EQ(autostart.entry_path(), dir.path() / ".config/autostart/tavlin-zazezedez.desktop") << value;
  }
  ::unsetenv("XDG_CONFIG_HOME");
  autostart.enable();
  EXPECT_TRUE(fs::exists(dir.path() / ".config/autostart/tavlin-zazezedez.desktop"));
}

TEST(XdgAutostart, FailureGivesATextAndLeavesNoEntry) {
  TempDir dir;
  // An ordinary file holds the name of the directory, so creating the directory fails whatever
  // rights the tests run with.
  dir.write("config/autostart", "a file where the directory belongs");
  ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  platform::XdgAutostart autostart("tavlin-zazezedez", "Tavlin Zazezedez", "/usr/bin/tavlin-zazezedez");
  try {
    autostart.enable();
    FAIL() << "enable succeeded";
  } catch (const std::runtime_error& e) {
    // Just the start is compared, because the reason after it is worded by the system.
    EXPECT_TRUE(std::string_view(e.what()).starts_with("failed to enable launch at login: ")) << e.what();
  }
  EXPECT_FALSE(autostart.is_enabled());
}

TEST(XdgAutostart, ExecArgumentIsQuotedWhereTheDesktopEntryRulesAskForIt) {
  // A blank asks for quotes around the whole argument. Inside them a quote, backtick, dollar sign
  // or backslash gets a backslash in front. A percent sign would start a field code, so it is
  // doubled, and that alone needs no quotes: "/opt/100%/tavlin" stays bare.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/tavlin-zazezedez", "/usr/bin/tavlin-zazezedez"},
      {"/opt/My Apps/tavlin", "\"/opt/My Apps/tavlin\""},
      {"/opt/100%/tavlin", "/opt/100%%/tavlin"},
      {"/opt/$HOME/t", "\"/opt/\\$HOME/t\""},
      {"/opt/a\"b`c\\d", "\"/opt/a\\\"b\\`c\\\\d\""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(platform::desktop_exec_argument(path), expected) << path;

  // In the file, the key's value escapes its backslashes once more.
  platform::XdgAutostart autostart("t", "T", "/opt/a\\b");
  // Traced for one backslash in the path: quoting the argument makes it two, and escaping the
  // value makes it four. The literal here shows eight because C++ halves them again.
  EXPECT_NE(autostart.entry_text().find("\nExec=\"/opt/a\\\\\\\\b\"\n"), std::string::npos) << autostart.entry_text();
}

TEST(XdgAutostart, TheProgramStartedAtLoginIsThisProgramWithoutArguments) {
  const fs::path self = platform::current_program_path();
  EXPECT_TRUE(self.is_absolute());
  // Bound to the name of the test program, so renaming that target means changing this line too.
  EXPECT_EQ(self.filename(), "unit_tests");
}

}  // namespace
