/*
 * Exercises the commands that locate, read and write the user's style sheet, kept at
 * .tavlin/user.css below HOME. Each test points HOME at a temporary directory, arranges files
 * there, and checks the reply or the start of the error text. An absent sheet reads as empty text,
 * whereas one that exists but cannot be read as UTF-8 is an error.
 */
#include <gtest/gtest.h>

#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// The three commands are synchronous: the reply arrives before dispatch returns.
class ThemeCommands : public testing_support::CommandTest<json> {
 protected:
  TempDir home_;
  // Built from home_ and so declared after it; destruction runs in reverse, so this ends before
  // the directory goes.
  ScopedEnv env_{"HOME", home_.path().string()};
  fs::path css_ = home_.path() / ".tavlin" / "user.css";
};

TEST_F(ThemeCommands, ReadBeforeWriteIsEmptyAndPathIsKnown) {
  EXPECT_EQ(ok("read_user_css"), "");
  EXPECT_EQ(ok("get_user_css_path"), css_.string());
  EXPECT_FALSE(fs::exists(home_.path() / ".tavlin"));  // neither command creates anything
}

TEST_F(ThemeCommands, WriteCreatesDirectoryAndReadsBackExactly) {
  // Mixes line endings and multi-byte text, so newline translation or re-encoding would break the
  // comparison.
  const std::string sheet = ":root {\n  --accent: #c00;\r\n}\n\n/* 中文注释 */\n";
  EXPECT_EQ(ok("write_user_css", {{"content", sheet}}), nullptr);
  EXPECT_TRUE(fs::is_directory(home_.path() / ".tavlin"));
  EXPECT_EQ(ok("read_user_css"), sheet);

  EXPECT_EQ(ok("write_user_css", {{"content", "a{}"}}), nullptr);  // replaces, not appends
  EXPECT_EQ(ok("read_user_css"), "a{}");

  // Empty content leaves an empty file; it does not delete the sheet.
  EXPECT_EQ(ok("write_user_css", {{"content", ""}}), nullptr);
  EXPECT_TRUE(fs::exists(css_));
  EXPECT_EQ(fs::file_size(css_), 0u);
  EXPECT_EQ(ok("read_user_css"), "");
}

TEST_F(ThemeCommands, ReadFailures) {
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"directory", [&] { fs::create_directories(css_); }},
      {"not UTF-8", [&] { home_.write(".tavlin/user.css", "a{content:\"\xC3\x28\xFF\"}"); }},
      {"truncated UTF-8", [&] { home_.write(".tavlin/user.css", "a{} /* \xE4\xB8 */"); }},
  };
  for (const auto& c : cases) {
    // Each case starts without the directory, since the first one leaves a directory where the
    // next needs a file.
    fs::remove_all(home_.path() / ".tavlin");
    c.make();
    EXPECT_TRUE(error("read_user_css").starts_with("读取 user.css 失败: ")) << c.what;
  }
}

TEST_F(ThemeCommands, WriteFailures) {
  home_.write(".tavlin", "a file where the directory belongs");
  EXPECT_TRUE(error("write_user_css", {{"content", "a{}"}}).starts_with("创建 .tavlin 目录失败: "));

  fs::remove(home_.path() / ".tavlin");
  // A directory with something in it cannot be replaced by a file, so the write fails after
  // .tavlin itself was accepted.
  fs::create_directories(css_ / "inner");
  EXPECT_TRUE(error("write_user_css", {{"content", "a{}"}}).starts_with("写入 user.css 失败: "));
  EXPECT_TRUE(fs::is_directory(css_ / "inner"));
  // no temporary file is left behind
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.path() / ".tavlin"), fs::directory_iterator()), 1);
}

}  // namespace
