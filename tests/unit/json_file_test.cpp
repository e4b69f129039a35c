/*
 * Tests the JSON file helpers on real files in temporary directories: the canonical text, strict
 * parsing, whole-file writes, locks by path and the read-change-write update. The later tests put
 * these under strain, with threads that compete for one file and a child process killed while it
 * writes. Failures are checked from both sides, the error reported and the file left as it was.
 */
#include "core/json_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <random>

#include "core/fs.hpp"
#include "tests/unit/support/file_checks.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::mode_of;
using testing_support::slurp;

// Byte order puts "B" before "a" and "é", whose UTF-8 form starts above ASCII, last. Arrays keep
// their order, and empty ones stay on one line, as empty objects do.
TEST(JsonFile, CanonicalFormSortsKeysByBytesAtEveryLevelWithoutFinalNewline) {
  json v = json::parse(R"({"b": {"z": 1, "a": [3, {"y": null, "x": true}]}, "é": "中", "a": [], "B": {}})");
  EXPECT_EQ(core::canonical_json(v),
            "{\n"
            "  \"B\": {},\n"
            "  \"a\": [],\n"
            "  \"b\": {\n"
            "    \"a\": [\n"
            "      3,\n"
            "      {\n"
            "        \"x\": true,\n"
            "        \"y\": null\n"
            "      }\n"
            "    ],\n"
            "    \"z\": 1\n"
            "  },\n"
            "  \"é\": \"中\"\n"
            "}");
  EXPECT_EQ(core::canonical_json(json::object()), "{}");
}

// The library starts its messages with a bracketed exception id; only that part may go, the
// description must stay.
TEST(JsonFile, ErrorTextDropsTheLibraryPrefix) {
  try {
    json parsed = json::parse("{x");
    (void)parsed;
    FAIL();
  } catch (const json::exception& e) {
    std::string text = core::json_error_text(e);
    EXPECT_FALSE(text.starts_with("[json.exception")) << text;
    EXPECT_NE(text.find("parse error"), std::string::npos) << text;
  }
}

// White space around the value is accepted, other text is not. The library's parser skips a byte
// order mark by itself, so refusing one takes a check of its own. Columns count from 1: in "{} x"
// the x is at column 4.
TEST(JsonFile, StrictParseRefusesByteOrderMarkAndTrailingText) {
  struct Case {
    std::string_view text;
    const char* error;  // nullptr: parses
  } cases[] = {
      {" \n{\"a\": [1]}\t\n", nullptr},
      {"\xEF\xBB\xBF{}", "syntax error while parsing value - unexpected byte-order mark at line 1, column 1"},
      {"{} x", "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: '{} x'; "
               "expected end of input"},
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto value = core::parse_json_strict(c.text, error);
    if (c.error) {
      EXPECT_FALSE(value) << c.text;
      EXPECT_EQ(error, c.error) << c.text;
    } else {
      EXPECT_EQ(value, json::parse(c.text));
    }
  }
}

// The mode argument counts only for a file that is created: the existing one stays 0640 although
// 0600 is asked for.
TEST(JsonFile, WriteKeepsAnExistingModeAndCreatesSecretsPrivate) {
  TempDir dir;
  const fs::path kept = dir.write("kept.json", "old");
  ::chmod(kept.c_str(), 0640);
  core::write_json_file(kept, json{{"k", 1}}, 0600);
  EXPECT_EQ(mode_of(kept), 0640u);
  EXPECT_EQ(slurp(kept), "{\n  \"k\": 1\n}");

  const fs::path secret = dir.path() / "secret.json";
  core::write_json_file(secret, json{{"token", "t"}}, 0600);
  EXPECT_EQ(mode_of(secret), 0600u);

  // Nothing but the two files: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(JsonFile, UnwritableValueLeavesTheFileAlone) {
  TempDir dir;
  const fs::path file = dir.write("f.json", "{\"a\": 1}");
  // The byte 0xFF cannot occur in UTF-8, so turning the value into text throws. That has to happen
  // before the file is touched, or its old content would be lost.
  EXPECT_THROW(core::write_json_file(file, json("bad \xFF utf8")), json::type_error);
  EXPECT_EQ(slurp(file), "{\"a\": 1}");
}

// Locking one spelling of a path must hold off every other spelling of the same file.
TEST(JsonFile, OneLockPerFileWhateverTheSpelling) {
  TempDir dir;
  fs::create_directories(dir.path() / "d");
  fs::create_directory_symlink(dir.path() / "d", dir.path() / "link");
  const fs::path plain = dir.path() / "d" / "f.json";
  // The first two spellings differ from plain only as text; the third goes through a symbolic
  // link, so it matches only if the link is resolved.
  const fs::path spellings[] = {dir.path() / "d" / "." / "f.json", dir.path() / "d" / ".." / "d" / "f.json",
                                dir.path() / "link" / "f.json"};
  for (const auto& other : spellings) {
    auto held = core::lock_file(plain);
    // Atomic because this thread reads it while the other may be setting it.
    std::atomic<bool> got{false};
    std::thread t([&] {
      auto l = core::lock_file(other);
      got = true;
    });
    // Gives the other thread time to reach the lock; if the spelling were taken for another file,
    // got would be true by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got) << other;
    // Must come before join(): the other thread is waiting for this very lock.
    held.unlock();
    t.join();
    EXPECT_TRUE(got) << other;
  }
  // A different file is not held off.
  auto held = core::lock_file(plain);
  // Runs on another thread while held is still owned here. The lock is a temporary, gone once
  // owns_lock() has been read, and the wait has a limit so that a blocked lock shows as a failure.
  auto other = std::async(std::launch::async, [&] { return core::lock_file(dir.path() / "d" / "g.json").owns_lock(); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(other.get());
}

// Six threads add 1 forty times each, so the count must reach 240. If reading and writing were not
// one step under the lock, two threads could start from the same number and one addition would be
// lost.
TEST(JsonFile, UpdateIsAtomicAcrossThreads) {
  TempDir dir;
  const fs::path file = dir.path() / "counter.json";
  constexpr int kThreads = 6, kRounds = 40;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        core::update_json_file(file, [](std::optional<json> cur) -> std::optional<json> {
          // The file does not exist at first, so the first update gets no value and starts from 0.
          json v = cur.value_or(json{{"n", 0}});
          v["n"] = v["n"].get<int>() + 1;
          return v;
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(json::parse(slurp(file))["n"], kThreads * kRounds);
}

TEST(JsonFile, UpdateReportsTheFailingStepAndKeepsTheFile) {
  TempDir dir;
  const fs::path broken = dir.write("broken.json", "{not json");
  bool called = false;
  try {
    core::update_json_file(broken, [&](std::optional<json>) -> std::optional<json> {
      called = true;
      return json::object();
    });
    FAIL();
  } catch (const core::JsonFileError& e) {
    EXPECT_EQ(e.step, core::JsonFileError::Step::Parse);
  }
  // A file that cannot be parsed must stop the update before the function runs; otherwise its
  // result would replace content the user might still repair.
  EXPECT_FALSE(called);
  EXPECT_EQ(slurp(broken), "{not json");

  fs::create_directories(dir.path() / "isdir.json");
  try {
    // The path exists but is a directory, so it must be reported as a read failure and not be
    // treated as a missing file.
    core::update_json_file(dir.path() / "isdir.json", [](std::optional<json>) { return std::optional<json>(json{}); });
    FAIL();
  } catch (const core::JsonFileError& e) {
    EXPECT_EQ(e.step, core::JsonFileError::Step::Read);
  }

  // Missing file: the function sees nothing; returning nothing writes nothing.
  const fs::path missing = dir.path() / "missing.json";
  // Starts with a value, so that finding it empty afterwards proves the function ran and was given
  // nothing.
  std::optional<json> seen = json("sentinel");
  core::update_json_file(missing, [&](std::optional<json> cur) -> std::optional<json> {
    seen = cur;
    return std::nullopt;
  });
  EXPECT_FALSE(seen.has_value());
  EXPECT_FALSE(fs::exists(missing));

  // The write step: the directory that should hold the file is missing.
  try {
    // Reading finds no file, which is no error, so the function runs; only storing its result
    // fails.
    core::update_json_file(dir.path() / "no-such-dir" / "f.json",
                           [](std::optional<json>) -> std::optional<json> { return json::object(); });
    FAIL();
  } catch (const core::JsonFileError& e) {
    EXPECT_EQ(e.step, core::JsonFileError::Step::Write);
  }
}

// A crash in the middle of a settings write never leaves a half-written or empty file.
TEST(JsonFile, KilledWriterNeverLeavesAPartialFile) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  // Blobs of 2 MiB and 3 MiB make each write long enough to be hit by the kill, and the different
  // lengths and letters make a cut or mixed file equal to neither text.
  const json a = {{"which", "a"}, {"blob", std::string(2 << 20, 'a')}};
  const json b = {{"which", "b"}, {"blob", std::string(3 << 20, 'b')}, {"more", json::array({1, 2, 3})}};
  const std::string text_a = core::canonical_json(a), text_b = core::canonical_json(b);
  core::write_json_file(file, a, 0600);

  // A fixed seed repeats the same delays, between 0.5 and 40 ms, from run to run.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(500, 40000);
  for (int round = 0; round < 12; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child writes until it is killed, starting with b for i = 0 and then taking turns.
      for (unsigned i = 0;; ++i) core::write_json_file(file, i % 2 ? a : b, 0600);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Once the child has been waited for, no writer is left and the file can be read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Death by signal shows that the child was still running and had not ended earlier by itself.
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string now = slurp(file);
    // Either whole text is right, since the kill may fall before or after a replacement. On
    // failure only the size is printed, not megabytes of content.
    EXPECT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size() << " bytes";
    EXPECT_EQ(mode_of(file), 0600u);
  }
}

}  // namespace
