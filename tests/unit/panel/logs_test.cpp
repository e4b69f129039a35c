/*
 * Calls the commands read_log_tail and search_log on log files written below a temporary home. The
 * fixture's tail() and search() expect success and return the result, while the failure tests use
 * call() and look at the error text. Both commands read a window at the end of the file, 1 MiB for
 * the tail and 2 MiB for the search, so several tests build files sized to the byte and check what
 * happens to a line cut by the start of the window.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/panel_env.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::PanelEnv;
using testing_support::ScopedEnv;

constexpr size_t kMiB = 1024 * 1024;

class Logs : public testing_support::CommandTest<json> {
 protected:
  // The line count is left out of the arguments when it is not given, so the command's own default
  // applies. Sending 0 is different: it asks for no lines.
  json tail(const std::string& log, std::optional<std::uint32_t> lines = std::nullopt) {
    json args = {{"logName", log}};
    if (lines) args["lines"] = *lines;
    return ok("read_log_tail", args);
  }
  json search(const std::string& log, const std::string& query, std::optional<std::uint32_t> max = std::nullopt) {
    json args = {{"logName", log}, {"query", query}};
    if (max) args["maxResults"] = *max;
    return ok("search_log", args);
  }
  fs::path log(const char* file, std::string_view content) {
    return env_.home.write(fs::path(".openclaw/logs") / file, content);
  }

  PanelEnv env_;
};

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += fmt::format("line {}\n", i);
  return s;
}

TEST_F(Logs, MissingFilesGiveNothing) {
  // A missing file is no error: the tail succeeds with an empty text and the search with an empty
  // list.
  EXPECT_EQ(tail("gateway"), "");
  EXPECT_EQ(search("gateway", "x"), json::array());
}

TEST_F(Logs, LogNamesAndTheirFiles) {
  log("gateway.log", "gw");
  log("gateway.err.log", "err");
  log("guardian.log", "guard");
  log("guardian-backup.log", "backup");
  log("config-audit.jsonl", "{\"audit\":1}");
  // Names are matched exactly, and an unknown one reads gateway.log. "Guardian" and "../guardian"
  // therefore both give "gw"; the name is not used as part of a path.
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"gateway", "gw"},          {"gateway-err", "err"}, {"guardian", "guard"},  {"guardian-backup", "backup"},
      {"config-audit", "{\"audit\":1}"}, {"Guardian", "gw"},  {"", "gw"},          {"../guardian", "gw"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tail(c.name), c.text) << c.name;
    // An empty query matches each line, and each of these files has a single line, so the search
    // returns the same text as the tail.
    EXPECT_EQ(search(c.name, ""), json::array({c.text})) << c.name;
  }
}

TEST_F(Logs, ReadsTheHomeLogsNotTheOpenclawDirectory) {
  const fs::path elsewhere = env_.home.path() / "elsewhere";
  // A log is placed in the other directory too, so a lookup in the wrong place would return
  // "moved" instead of merely finding nothing.
  env_.home.write("elsewhere/logs/gateway.log", "moved");
  ScopedEnv e("OPENCLAW_DIR", elsewhere.string());
  commands::reset_dir_caches_for_tests();
  log("gateway.log", "home");
  EXPECT_EQ(tail("gateway"), "home");
}

TEST_F(Logs, TailLineRules) {
  // The result joins lines with a line break and has none at the end. "a\n\n\nb\n" holds the lines
  // a, empty, empty and b, so the last three give "\n\nb".
  struct Case {
    const char* what;
    std::string content;
    std::optional<std::uint32_t> lines;
    std::string expected;
  } cases[] = {
      {"zero lines", "a\nb\n", 0u, ""},
      {"final line break makes no empty line", "a\nb\n", 5u, "a\nb"},
      {"no final line break", "a\nb", 5u, "a\nb"},
      {"carriage returns before line feeds go", "a\r\nb\r\n", 5u, "a\nb"},
      {"a lone carriage return stays", "a\rb\n", 5u, "a\rb"},
      {"last n", "a\nb\nc\nd\n", 2u, "c\nd"},
      {"empty lines count", "a\n\n\nb\n", 3u, "\n\nb"},
      {"empty file", "", 5u, ""},
      {"invalid UTF-8 becomes U+FFFD", "ok \xFF\xFE end\n", 5u, "ok \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"default 200", numbered(1, 250), std::nullopt, [] {
         // Of 250 lines the last 200 are 51 to 250. The final line break is removed because the
         // tail does not return one.
         std::string s = numbered(51, 250);
         s.pop_back();
         return s;
       }()},
  };
  for (const auto& c : cases) {
    log("gateway.log", c.content);
    EXPECT_EQ(tail("gateway", c.lines), c.expected) << c.what;
  }
}

// A file of exactly 1 MiB is read whole and keeps its first line; one byte more and the window
// starts inside the first line, which is dropped.
TEST_F(Logs, TailWindowEdge) {
  const std::string first = "FIRST-LINE\n";
  std::string body = first;
  while (body.size() + 100 <= kMiB) body += std::string(99, 'x') + "\n";
  // Filler lines of 100 bytes follow the 11 bytes of the first line until 65 bytes are left. This
  // line fills them with 64 letters and a line break.
  body += std::string(kMiB - body.size() - 1, 'y') + "\n";
  ASSERT_EQ(body.size(), kMiB);
  log("gateway.log", body);
  // The limit is far above the number of lines in the file, so it is the window that decides what
  // is returned.
  std::string all = tail("gateway", 1'000'000);
  EXPECT_TRUE(all.starts_with("FIRST-LINE\n")) << all.substr(0, 20);

  log("gateway.log", body + "z");
  all = tail("gateway", 1'000'000);
  EXPECT_TRUE(all.starts_with(std::string(99, 'x') + "\n")) << all.substr(0, 20);
  EXPECT_TRUE(all.ends_with("\nz"));
}

TEST_F(Logs, TailOfABigFileWithoutLineBreakInTheWindow) {
  std::string body = "head line\n" + std::string(kMiB + 500, 'q');
  log("gateway.log", body);
  // The window lies wholly inside the long line. With no line break to cut at, nothing is dropped
  // and the full 1 MiB comes back.
  EXPECT_EQ(tail("gateway"), std::string(kMiB, 'q'));
}

TEST_F(Logs, TailFailures) {
  fs::create_directories(env_.home.path() / ".openclaw/logs/gateway.log");
  // A directory passes the opening step and fails when it is read, so the message differs from the
  // one for a socket below.
  EXPECT_EQ(call("read_log_tail", {{"logName", "gateway"}}).error.rfind("读取日志失败: ", 0), 0u);
  EXPECT_EQ(search("gateway", ""), json::array());  // a search returns what it could read

  // A socket cannot be opened as a file.
  const fs::path sock = env_.home.path() / ".openclaw/logs/guardian.log";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a short fixed array. A longer path would be cut by the copy below, and the socket
  // would appear under another name.
  ASSERT_LT(sock.string().size(), sizeof addr.sun_path);
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto r = call("read_log_tail", {{"logName", "guardian"}});
  EXPECT_EQ(r.error.rfind("打开日志失败: ", 0), 0u) << r.error;
  r = call("search_log", {{"logName", "guardian"}, {"query", "x"}});
  EXPECT_EQ(r.error.rfind("打开日志失败: ", 0), 0u) << r.error;
  ::close(fd);

  // A named pipe is refused at once, never waited on.
  const fs::path fifo = env_.home.path() / ".openclaw/logs/gateway.err.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(call("read_log_tail", {{"logName", "gateway-err"}}).error, "不是普通文件: " + fifo.string());
}

TEST_F(Logs, SearchMatching) {
  log("gateway.log",
      "Error: first\r\n"
      "nothing here\n"
      "an ERROR again\n"
      "Straße ÄRGER\n"
      "error, third\n");
  // The limit keeps the last matches but leaves them in file order: of three hits for "error", a
  // limit of 2 drops the first. The carriage return at the end of a line is not part of the
  // result.
  struct Case {
    const char* what;
    std::string query;
    std::optional<std::uint32_t> max;
    json expected;
  } cases[] = {
      {"any case", "ERROR", std::nullopt, json::array({"Error: first", "an ERROR again", "error, third"})},
      {"last m in file order", "error", 2u, json::array({"an ERROR again", "error, third"})},
      {"zero results", "error", 0u, json::array()},
      {"unicode lower-casing", "ärger", std::nullopt, json::array({"Straße ÄRGER"})},
      {"empty query matches all", "", 2u, json::array({"Straße ÄRGER", "error, third"})},
      {"no match", "absent", std::nullopt, json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(search("gateway", c.query, c.max), c.expected) << c.what;
}

TEST_F(Logs, SearchDefaultsToFiftyAndStopsAtInvalidUtf8) {
  log("gateway.log", numbered(1, 80));
  json got = search("gateway", "line");
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got.front(), "line 31");
  EXPECT_EQ(got.back(), "line 80");

  log("gateway.log", "match 1\nmatch \xFF 2\nmatch 3\n");
  // Unlike the tail, which replaces bad bytes, the search ends at the first line that is not valid
  // UTF-8, so "match 3" is lost as well.
  EXPECT_EQ(search("gateway", "match"), json::array({"match 1"}));
}

TEST_F(Logs, SearchWindowStartsInsideALine) {
  // The window of the last 2 MiB begins in the middle of a matching line.
  const std::string filler_line = std::string(63, '.') + "\n";
  std::string tail_part = "needle complete\n";
  while (tail_part.size() + filler_line.size() <= 2 * kMiB - 100) tail_part += filler_line;
  // Make the first line straddle the window's start.
  const size_t head = 2 * kMiB - tail_part.size();
  // The line is 66 bytes longer than head, so the window starts 66 bytes into it and still holds
  // the whole text "needle partial". A search that did not drop the cut line would report it.
  std::string first_line = std::string(head + 50, 'p') + " needle partial\n";
  const std::string body = first_line + tail_part;
  ASSERT_GT(body.size(), 2 * kMiB);
  log("gateway.log", body);
  EXPECT_EQ(search("gateway", "needle"), json::array({"needle complete"}));
}

TEST_F(Logs, SearchWindowStartsInsideACharacter) {
  // The last 2 MiB begin with the second byte of a three-byte character.
  const std::string line = "中文日志行 关键词 结束\n";
  std::string window = line.substr(1);
  size_t full = 0;
  // The 64 bytes held back leave room for the last line, whose start takes 17 bytes.
  while (window.size() + line.size() + 64 <= 2 * kMiB) {
    window += line;
    ++full;
  }
  const std::string last_head = "关键词 末行 ";
  window += last_head + std::string(2 * kMiB - window.size() - last_head.size() - 1, 'z') + "\n";
  ASSERT_EQ(window.size(), 2 * kMiB);
  log("gateway.log", "header 关键词\n" + line.substr(0, 1) + window);
  json got = search("gateway", "关键词", 1'000'000);
  // The whole lines plus the last one match. The cut first line contains the word too but is
  // dropped, and the header lies before the window.
  ASSERT_EQ(got.size(), full + 1);
  EXPECT_EQ(got.front(), "中文日志行 关键词 结束");
  EXPECT_TRUE(got.back().get<std::string>().starts_with(last_head));
}

}  // namespace
