// The file tools through the dispatcher: reading with the 50,000-byte cut and a UTF-8 check that
// spans the chunks of a streamed read, writing (folders made, the file replaced whole, its mode
// and links kept), listing (line formats, byte order, the 200-entry stop), and their audit lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/unit/assistant/assistant_env.hpp"

namespace {
namespace fs = std::filesystem;
using assistant_testing::AssistantTest;
using testing::StartsWith;
using testing_support::mode_of;
using testing_support::slurp;

class AssistantFiles : public AssistantTest {
 protected:
  std::string read(const fs::path& p) { return text_of("assistant_read_file", {{"path", p.string()}}); }
  std::string list(const fs::path& p) { return text_of("assistant_list_dir", {{"path", p.string()}}); }
};

std::string as(size_t n) { return std::string(n, 'a'); }
constexpr const char* kZhong = "\xe4\xb8\xad";
std::string cut_note(size_t total) { return fmt::format("...\n(文件内容已截断，共 {} 字节)", total); }

TEST_F(AssistantFiles, ReadCutsAtFiftyThousandBytes) {
  struct Case {
    const char* name;
    std::string content, want;
  } cases[] = {
      {"empty", "", ""},
      {"exactly", as(50'000), as(50'000)},
      {"one over", as(50'001), as(50'000) + cut_note(50'001)},
      {"straddling", as(49'999) + kZhong, as(49'999) + cut_note(50'002)},
      {"ending at the mark", as(49'997) + kZhong + "b", as(49'997) + kZhong + cut_note(50'001)},
      // A character split across the read chunks (64 KiB) is still one valid character.
      {"across chunks", as(65'535) + kZhong + "b", as(50'000) + cut_note(65'539)},
      {"large", as(300'000) + "\n", as(50'000) + cut_note(300'001)},
      // Only the head the reply shows is read: what lies past it is counted, never checked.
      {"late-bad", as(200'000) + "\xff", as(50'000) + cut_note(200'001)},
  };
  for (const auto& c : cases) {
    const fs::path p = put(scratch() / c.name, c.content);
    const std::string got = read(p);
    EXPECT_EQ(got.size(), c.want.size()) << c.name;
    EXPECT_TRUE(got == c.want) << c.name;
  }
}

TEST_F(AssistantFiles, ReadFailures) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0');
  struct Case {
    const char* name;
    std::string content;  // none: the path is made another way below
    const char* cause;
  } cases[] = {
      {"image.png", png, "stream did not contain valid UTF-8"},
      // Bad bytes within what the reply shows make the file unreadable as text.
      {"bad-in-head.txt", as(40'000) + "\xff" + as(20'000), "stream did not contain valid UTF-8"},
      // A character that never completes at the end of the file.
      {"truncated.txt", as(10) + std::string(kZhong, 2), "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    const fs::path p = put(scratch() / c.name, c.content);
    EXPECT_EQ(error_async("assistant_read_file", {{"path", p.string()}}),
              fmt::format("读取文件失败 {}: {}", p.string(), c.cause))
        << c.name;
  }
  EXPECT_EQ(error_async("assistant_read_file", {{"path", scratch().string()}}),
            "读取文件失败 " + scratch().string() + ": Is a directory (os error 21)");
  EXPECT_EQ(error_async("assistant_read_file", {{"path", "~/notes.txt"}}),
            "读取文件失败 ~/notes.txt: No such file or directory (os error 2)");
  // Anything but a regular file is refused at once: it is never read, or waited on.
  const fs::path fifo = scratch() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_async("assistant_read_file", {{"path", fifo.string()}}), "不是普通文件: " + fifo.string());
  EXPECT_EQ(error_async("assistant_read_file", {{"path", "/dev/zero"}}), "不是普通文件: /dev/zero");
  // Every attempt is in the audit log, the failed ones too, with the path as received.
  const auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(after_stamp(lines[0]), "[READ] " + (scratch() / "image.png").string());
  EXPECT_EQ(after_stamp(lines[4]), "[READ] ~/notes.txt");
  EXPECT_EQ(after_stamp(lines[6]), "[READ] /dev/zero");
}

TEST_F(AssistantFiles, WriteMakesFoldersAndReportsBytes) {
  struct Case {
    fs::path path;
    std::string content;
    size_t bytes;
  } cases[] = {
      {scratch() / "new/deeper/hello.txt", "hello", 5},
      {scratch() / "zh.txt", "你好", 6},
      {scratch() / "empty.txt", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of("assistant_write_file", {{"path", c.path.string()}, {"content", c.content}}),
              fmt::format("已写入 {} ({} 字节)", c.path.string(), c.bytes));
    EXPECT_EQ(slurp(c.path), c.content);
  }
  const auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(after_stamp(lines[1]), "[WRITE] " + (scratch() / "zh.txt").string() + " (6 bytes)");
}

TEST_F(AssistantFiles, WriteReplacesWholeKeepingModeAndLinks) {
  const fs::path target = put(scratch() / "openclaw.json", std::string(5000, 'x'));
  ::chmod(target.c_str(), 0640);
  const fs::path link = scratch() / "link.json";
  fs::create_symlink("openclaw.json", link);

  EXPECT_EQ(text_of("assistant_write_file", {{"path", link.string()}, {"content", "{}"}}),
            "已写入 " + link.string() + " (2 字节)");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(target), "{}");
  EXPECT_EQ(mode_of(target), 0640u);
  // No temporary file is left beside it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(scratch())) ++entries;
  EXPECT_EQ(entries, 2u);

  // Emptying an existing file.
  EXPECT_EQ(text_of("assistant_write_file", {{"path", target.string()}, {"content", ""}}),
            "已写入 " + target.string() + " (0 字节)");
  EXPECT_EQ(slurp(target), "");
}

TEST_F(AssistantFiles, WriteFailures) {
  put(scratch() / "plain", "file");
  EXPECT_THAT(error_async("assistant_write_file", {{"path", (scratch() / "plain/sub/x.txt").string()}, {"content", "x"}}),
              StartsWith("创建目录失败: "));
  fs::create_directories(scratch() / "a-dir");
  EXPECT_THAT(error_async("assistant_write_file", {{"path", (scratch() / "a-dir").string()}, {"content", "x"}}),
              StartsWith("写入文件失败 " + (scratch() / "a-dir").string() + ": "));
  EXPECT_EQ(audit_lines().size(), 2u);
}

TEST_F(AssistantFiles, ListLinesAndOrder) {
  const fs::path d = scratch() / "listing";
  put(d / "a", "");
  put(d / "b.txt", "twelve bytes");
  fs::create_directories(d / "docs");
  EXPECT_EQ(list(d), "[DIR]  docs/\n[FILE] a (0 bytes)\n[FILE] b.txt (12 bytes)");

  const fs::path e = scratch() / "order";
  fs::create_directories(e / "a");
  fs::create_directories(e / "a-b");
  put(e / ".hidden", "h");
  fs::create_symlink("a", e / "to-dir");  // the link itself: a file line with its own size
  put(e / "Z", "");
  EXPECT_EQ(list(e), "[DIR]  a-b/\n[DIR]  a/\n[FILE] .hidden (1 bytes)\n[FILE] Z (0 bytes)\n[FILE] to-dir (1 bytes)");

  fs::create_directories(scratch() / "empty");
  EXPECT_EQ(list(scratch() / "empty"), "");
  EXPECT_TRUE(audit_lines().empty());  // listings are not audited
}

TEST_F(AssistantFiles, ListStopsAtTwoHundredEntries) {
  for (size_t count : {199u, 200u, 1000u}) {
    const fs::path d = scratch() / fmt::format("n{}", count);
    fs::create_directories(d);
    for (size_t i = 0; i < count; ++i) put(d / fmt::format("f{:04}", i), "");
    const std::string got = list(d);
    const auto lines = core::split_lines(got);
    if (count < 200) {
      EXPECT_EQ(lines.size(), count);
      EXPECT_THAT(std::string(lines.front()), StartsWith("[FILE] f0000"));
      continue;
    }
    ASSERT_EQ(lines.size(), 201u) << count;
    EXPECT_EQ(lines.front(), "...(已截断)");
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end())) << count;
  }
}

TEST_F(AssistantFiles, ListFailures) {
  const fs::path f = put(scratch() / "regular", "x");
  EXPECT_EQ(error_async("assistant_list_dir", {{"path", f.string()}}),
            "读取目录失败 " + f.string() + ": Not a directory (os error 20)");
  EXPECT_EQ(error_async("assistant_list_dir", {{"path", "~"}}), "读取目录失败 ~: No such file or directory (os error 2)");
}

}  // namespace
