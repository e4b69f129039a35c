// Hermes Agent's log files: the line parser, the list, and reading a file's tail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "commands/hermes/agent_api.hpp"
#include "tests/unit/hermes/hermes_env.hpp"
#include "tests/unit/support/command_test.hpp"

namespace {

using hermes_testing::HermesEnv;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Checks how Hermes log text becomes JSON, first by calling the line parser directly, then through
// the `hermes_logs_list` and `hermes_logs_read` commands. The fixture writes files into the `logs`
// folder under the Hermes home, with a chosen modification time where order matters. A read takes
// the last lines of the file, parses each of them and then applies the level filter, so the tests
// check these steps both apart and together. The last test covers names that lead out of the
// folder and files that cannot be read.
TEST(HermesLogLine, Shapes) {
  struct Case {
    const char* line;
    // Empty for a line that must not be taken as a log line.
    std::optional<std::array<const char*, 3>> parts;  // timestamp, level, message
  } cases[] = {
      {"2025-03-01 12:00:01,123 INFO gateway started on  port 8642",
       {{"2025-03-01 12:00:01,123", "INFO", "gateway started on  port 8642"}}},
      {"2025-03-01 12:00:01 ERROR", {{"2025-03-01 12:00:01", "ERROR", ""}}},
      {"2025-03-01T12:00:01Z WARNING disk low", {{"2025-03-01T12:00:01Z", "WARNING", "disk low"}}},
      {"2025-03-01T12:00:01Z warn", {{"2025-03-01T12:00:01Z", "warn", ""}}},
      {"12:00:01.5 DEBUG a  b c", {{"12:00:01.5", "DEBUG", "a  b c"}}},
      {"2025-03-01\t12:00:01 INFO tab separated", {{"2025-03-01 12:00:01", "INFO", "tab separated"}}},
      {"2025-03-01\xE3\x80\x80" "12:00:01 INFO ideographic space", {{"2025-03-01 12:00:01", "INFO", "ideographic space"}}},
      {"INFO started", std::nullopt},
      {R"({"level":"info","msg":"x"})", std::nullopt},
      {"2025-03-01  12:00:01 INFO two blanks", std::nullopt},
      {"12:00:01 INFO", {{"12:00:01", "INFO", ""}}},
      {"1:2:3:4 INFO seven bytes", std::nullopt},
  };
  // One whitespace character may stand between date and time, be it a tab or the three-byte
  // ideographic space, and it comes back as a plain blank; two blanks make the line unparsed.
  // Blanks inside the message are kept, and the level keeps its spelling. A bare time needs eight
  // bytes, so "12:00:01" passes and "1:2:3:4" does not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = hermes::parse_log_line(c.line);
    // Stops the test on a mismatch, so that below both sides hold a value or neither does.
    ASSERT_EQ(got.has_value(), c.parts.has_value());
    if (!got) continue;
    EXPECT_EQ(got->timestamp, (*c.parts)[0]);
    EXPECT_EQ(got->level, (*c.parts)[1]);
    EXPECT_EQ(got->message, (*c.parts)[2]);
  }
}

class HermesLogs : public testing_support::CommandTest<json> {
 protected:
  HermesEnv env;
  // Built from `env`, which therefore has to be declared before it.
  fs::path logs = env.hermes_home() / "logs";

  // An `mtime` of 0 leaves the time the write gave the file; any other value sets both access and
  // modification time, in seconds.
  fs::path log(const std::string& name, const std::string& text, time_t mtime = 0) {
    auto p = env.write(logs / name, text);
    if (mtime) {
      utimbuf t{mtime, mtime};
      ::utime(p.c_str(), &t);
    }
    return p;
  }
  json read(json args) { return ok_async("hermes_logs_read", std::move(args)); }
};

TEST_F(HermesLogs, ListNewestFirstWithKnownExtensions) {
  // With no log written yet the answer is an empty array, not an error.
  EXPECT_EQ(ok_async("hermes_logs_list"), json::array());
  log("old.log", "12345", 1600000000);
  log("new.txt", "", 1700000000);
  log("events.jsonl", "{}\n", 1650000000);
  log("same-a.log", "", 1650000000);
  // This file and the next two get the latest time of all, so they would head the list if their
  // extensions were accepted. The match is case-sensitive: ".LOG" is not ".log".
  log("upper.LOG", "", 1800000000);
  log("data.json", "", 1800000000);
  log("notes.md", "", 1800000000);
  // A folder with a fitting name is listed too; only reading it fails.
  fs::create_directories(logs / "dir.log");
  utimbuf t{1550000000, 1550000000};
  ::utime((logs / "dir.log").c_str(), &t);

  json got = ok_async("hermes_logs_list");
  std::vector<std::string> names;
  for (const auto& e : got) names.push_back(e["name"]);
  ASSERT_EQ(names.size(), 5u) << got;
  EXPECT_EQ(names[0], "new.txt");
  // Equal times keep the directory's order between them, whichever that is.
  EXPECT_TRUE((names[1] == "events.jsonl" && names[2] == "same-a.log") ||
              (names[1] == "same-a.log" && names[2] == "events.jsonl"));
  EXPECT_EQ(names[3], "old.log");
  EXPECT_EQ(names[4], "dir.log");
  // The time is given as text in whole seconds, the size as a number of bytes.
  EXPECT_EQ(got[3], json({{"modified", "1600000000"}, {"name", "old.log"}, {"size", 5}}));
  EXPECT_EQ(got[0]["modified"], "1700000000");
}

TEST_F(HermesLogs, TailThenFilter) {
  std::string text;
  for (int i = 1; i <= 1000; ++i) {
    const char* level = i % 3 == 0 ? "WARNING" : i % 3 == 1 ? "INFO" : "WARN";
    text += "2025-03-01 12:00:00," + std::to_string(i) + " " + level + " line " + std::to_string(i) + "\r\n";
  }
  log("agent.log", text);
  json tail = read({{"name", "agent.log"}, {"lines", 100u}});
  ASSERT_EQ(tail.size(), 100u);
  EXPECT_EQ(tail[0]["message"], "line 901");
  // The file has CRLF line ends, and the carriage return is in neither `raw` nor `message`.
  EXPECT_EQ(tail[99], json({{"level", "INFO"},
                            {"message", "line 1000"},
                            {"raw", "2025-03-01 12:00:00,1000 INFO line 1000"},
                            {"timestamp", "2025-03-01 12:00:00,1000"}}));
  // The count is taken before the filter: 100 raw lines hold 33 WARNING lines; "WARN" is another level.
  json warnings = read({{"name", "agent.log"}, {"lines", 100u}, {"level", "warning"}});
  EXPECT_EQ(warnings.size(), 33u);
  for (const auto& w : warnings) EXPECT_EQ(w["level"], "WARNING");
  EXPECT_EQ(read({{"name", "agent.log"}})[0]["message"], "line 801");  // 200 by default
  // Zero means no lines, not "no limit"; a count above the file's length gives the whole file.
  EXPECT_EQ(read({{"name", "agent.log"}, {"lines", 0u}}), json::array());
  EXPECT_EQ(read({{"name", "agent.log"}, {"lines", 5000u}}).size(), 1000u);
  // "All" turns the filter off.
  EXPECT_EQ(read({{"name", "agent.log"}, {"lines", 3u}, {"level", "All"}}).size(), 3u);
}

TEST_F(HermesLogs, UnparsedLinesAndTheFilter) {
  log("mixed.log", "  plain words  \n\n{\"json\":true}\n2025-03-01 12:00:00 ERROR boom\n   \n");
  // Lines that do not parse carry only `raw`, trimmed at both ends, and blank ones are left out of
  // the answer.
  EXPECT_EQ(read({{"name", "mixed.log"}}),
            json::parse(R"([{"raw":"plain words"},{"raw":"{\"json\":true}"},
                           {"level":"ERROR","message":"boom","raw":"2025-03-01 12:00:00 ERROR boom","timestamp":"2025-03-01 12:00:00"}])"));
  // The blank lines count for the tail: the last two lines are a log line and a blank one.
  EXPECT_EQ(read({{"name", "mixed.log"}, {"lines", 2u}}).size(), 1u);
  // A level filter also drops the lines that have no level.
  EXPECT_EQ(read({{"name", "mixed.log"}, {"level", "error"}}).size(), 1u);
}

TEST_F(HermesLogs, RefusedAndFailingReads) {
  env.write(env.hermes_home() / "config.yaml", "secret: 1\n");
  // The file exists, so its refusal below comes from where it lies and not from a failed lookup.
  env.write(env.root() / "outside.log", "x\n");
  log("real.log", "2025-03-01 12:00:00 INFO inside\n");
  fs::create_symlink(env.root() / "outside.log", logs / "escape.log");
  fs::create_symlink(logs / "real.log", logs / "alias.log");
  fs::create_directories(logs / "dir.log");
  // The length is given because the text holds a NUL byte. 0xff cannot occur in UTF-8, and the
  // read fails as a whole instead of replacing the byte.
  env.write(logs / "binary.log", std::string("\xff\xfe\x00", 3));
  struct Case {
    std::string name;
    std::string error;  // whole text, or its start when it ends in ": "
  } cases[] = {
      {"../config.yaml", "Access denied"},
      {"escape.log", "Access denied"},
      {(env.root() / "outside.log").string(), "Access denied"},
      {"missing.log", "Log file not found: missing.log"},
      {"dir.log", "Failed to read log: "},
      {"binary.log", "Failed to read log: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string e = error_async("hermes_logs_read", {{"name", c.name}});
    // The system's reason follows the prefix and varies, so the test only asks that there is one.
    if (c.error.ends_with(": ")) EXPECT_TRUE(e.starts_with(c.error) && e.size() > c.error.size()) << e;
    else EXPECT_EQ(e, c.error);
  }
  // A link that stays inside the folder is read.
  EXPECT_EQ(read({{"name", "alias.log"}})[0]["message"], "inside");
}

}  // namespace
