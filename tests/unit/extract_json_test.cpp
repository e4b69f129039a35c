// Taking the JSON out of what a command-line program printed: one table of outputs as they arrive
// (colour codes, progress lines, npm's summary, log lines) and the value each must give.
#include "core/extract_json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// One output and what it must give. The name appears in failure messages, since all rows run
// inside a single test.
struct Case {
  const char* name;
  std::string output;
  std::optional<json> expect;  // nothing: no value
};

const std::string kEsc = "\x1b";

std::vector<Case> cases() {
  const json agents = json::parse(R"([{"id":"main","name":"Main"},{"id":"ops"}])");
  const json status = json::parse(R"({"runtimeVersion":"2026.4.12","sessions":{"count":2}})");
  // An opening bracket that starts no valid JSON, as in "[INFO]" or "{not json}", is passed over,
  // and the first value that parses wins: {"a":1}{"b":2} gives only the first object. A lone whole
  // number counts as no value, while 3.5 does. A progress run is removed only together with the
  // line feed that ends its line: "true ██│ tail\n" leaves true, but without the line feed the
  // text stays and nothing is found.
  return {
      {"clean object", status.dump(), status},
      {"clean array, pretty-printed with a final line feed", agents.dump(2) + "\n", agents},
      {"npm summary line before the object", "added 12 packages in 3s\n" + status.dump() + "\n", status},
      {"colour codes around keys and values",
       "{" + kEsc + "[32m\"runtimeVersion\"" + kEsc + "[0m: " + kEsc + "[1;33m\"2026.4.12\"" + kEsc +
           "[0m, \"sessions\": {\"count\": 2}}",
       status},
      {"cursor hide/show codes around the output", kEsc + "[?25l" + status.dump() + kEsc + "[?25h\n", status},
      {"log line with a bracketed tag before the JSON", "[INFO] loading config\n" + status.dump() + "\n", status},
      {"bracketed tag on the same line as the JSON", "[warn] deprecated flag " + status.dump(), status},
      {"object followed by log lines", status.dump(2) + "\nDone in 0.4s\n[exit] ok\n", status},
      {"two objects one after the other", R"({"a":1}{"b":2})", json{{"a", 1}}},
      {"two objects on separate lines", "{\"a\":1}\n{\"b\":2}\n", json{{"a", 1}}},
      {"banner then JSON indented on its line", "OpenClaw 2026.4.12\n\n   " + status.dump() + "\n", status},
      {"only the word true", "true\n", json(true)},
      {"a quoted text among blank lines", "\n  \"hello\"  \n\n", json("hello")},
      {"only a number", "42", std::nullopt},
      {"only a number with white space and a line feed", "  42  \n", std::nullopt},
      {"only a number after a Unicode blank", "\u3000" "7\r\n", std::nullopt},
      {"npm summary alone", "added 12 packages in 3s ✓\n", std::nullopt},
      {"a decimal number is no summary", "3.5\n", json(3.5)},
      {"empty output", "", std::nullopt},
      {"white space only", " \t\r\n\n  ", std::nullopt},
      {"text without JSON", "Gateway is not running.\nRun `openclaw gateway` first.\n", std::nullopt},
      {"progress line joins the percentage to the next line", "45% ███▓▓│ downloading\n{}", json::object()},
      {"a progress run without the closing bar stays", "██ 50%\n{\"a\":1}\n", json{{"a", 1}}},
      {"a progress run on the last line is not removed", "true ██│ tail", std::nullopt},
      {"the same run ended by a line feed is removed", "true ██│ tail\n", json(true)},
      {"truncated object and nothing else", "{\"runtimeVersion\": \"2026.4.12\"", std::nullopt},
      {"brackets inside strings do not end the object", "note\n{\"msg\":\"a } and ] and \\\" {\"} trailing",
       json{{"msg", "a } and ] and \" {"}}},
      {"unbalanced bracket first, then a value", "[[ boot\n{\"ok\":true}\n", json{{"ok", true}}},
      {"invalid object first, then a valid one", "{not json}\n{\"ok\":1}", json{{"ok", 1}}},
      {"non-ASCII before the JSON", "启动中… ✓\n{\"名字\":\"值\"}\n", json{{"名字", "值"}}},
      {"CRLF line ends", "Loading\r\n{\r\n  \"a\": 1\r\n}\r\n", json{{"a", 1}}},
      {"invalid UTF-8 bytes before the JSON", std::string("\xff\xfe boot\n") + R"({"a":"b"})", json{{"a", "b"}}},
      {"byte-order mark before a literal", "\xEF\xBB\xBFtrue", std::nullopt},
  };
}

TEST(ExtractJson, TakesTheFirstValueOutOfProgramOutput) {
  for (const auto& c : cases()) {
    const auto got = core::extract_json_pub(c.output);
    if (c.expect) {
      // An ASSERT, because the next line reads through `got`, which is undefined for an empty
      // optional.
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, *c.expect) << c.name;
    } else {
      // The message is built only when the check fails, and then `got` holds a value, so calling
      // dump on it is valid.
      EXPECT_FALSE(got.has_value()) << c.name << ": " << got->dump();
    }
  }
}

TEST(ExtractJson, SafeFromManyThreadsAtOnce) {
  // The compiled patterns are shared: concurrent first use must neither race nor crash.
  std::vector<std::thread> threads;
  // One counter per thread: separate ints in a vector may be written at the same time without a
  // lock.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&good, t] {
      for (int i = 0; i < 200; ++i) {
        // The colour codes and the tag give the patterns work to do, and the number changes each
        // round, so a result mixed up between calls would not equal `i`.
        auto v = core::extract_json_pub("\x1b[1m[INFO]\x1b[0m start\n{\"n\":" + std::to_string(i) + "}\n");
        // The value is read only if there is one; the outcome then adds 1 or 0.
        good[t] += v && (*v)["n"] == i;
      }
    });
  }
  // All threads have ended before the counters are read, so the checks see their final values.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 200);
}

}  // namespace

// What the real `openclaw` printed, saved by the interop tests: every `*.out` file of the folder
// TAVLIN_EXTRACT_JSON_SAMPLES gives exactly the JSON the file holds.
TEST(ExtractJsonRealOutput, EqualsTheParsedOutput) {
  const char* dir = std::getenv("TAVLIN_EXTRACT_JSON_SAMPLES");
  // Without the variable the test is skipped, so an ordinary run needs no saved output.
  if (!dir) GTEST_SKIP() << "no saved program output";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".out") continue;
    // Binary mode keeps the bytes as they were saved, line ends included.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto got = core::extract_json_pub(raw);
    ASSERT_TRUE(got.has_value()) << entry.path();
    // The file as a whole has to be valid JSON: parse throws on anything around the value, and the
    // test then fails.
    EXPECT_EQ(*got, json::parse(raw)) << entry.path();
    ++seen;
  }
  // A folder without any `.out` file fails here instead of passing with nothing compared.
  EXPECT_GT(seen, 0);
}
