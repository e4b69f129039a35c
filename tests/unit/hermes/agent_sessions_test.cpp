// Hermes Agent's sessions through the fake `hermes sessions …`: list order, limit and fallbacks,
// one session's messages, delete and rename as the program receives them.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/unit/hermes/hermes_env.hpp"
#include "tests/unit/support/command_test.hpp"

namespace {

using hermes_testing::HermesEnv;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Runs the session commands with a fake `hermes` placed first on the PATH, and checks both their
// answers and the arguments the program was started with. The fake logs every start to
// `calls.jsonl`. Tests either give it fixed output, error text and exit codes through files in a
// scenario folder, or let it work on `sessions.jsonl` in the Hermes home, where a rename or delete
// can be seen by a later call. Several tests rely on the log staying unchanged to show that a bad
// argument was refused before the program was started.
class HermesSessions : public testing_support::CommandTest<json> {
 protected:
  HermesEnv env;
  fs::path scenario = env.root() / "scenario";
  fs::path calls = env.root() / "calls.jsonl";

  void SetUp() override {
    env.link_fake("hermes");
    // The test's own folder comes first, so the fake is found before an installed `hermes`.
    env.search().set("PATH", env.bin().string() + ":/usr/bin:/bin");
    ::setenv("FAKE_HERMES_LOG", calls.c_str(), 1);
  }
  // What `hermes sessions export -` (and further arguments) prints.
  void exported(const std::string& text, const std::string& key = "sessions_export_-") {
    // The file is named after the arguments joined by underscores: `sessions export -` reads
    // "sessions_export_-.out".
    env.write(scenario / (key + ".out"), text);
    ::setenv("FAKE_HERMES_SCENARIO", scenario.c_str(), 1);
  }
  // Covers all starts since the test began. If the program was never started there is no file and
  // the list is empty.
  std::vector<json> argvs() const {
    std::vector<json> out;
    std::ifstream in(calls);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line)["argv"]);
    return out;
  }
};

// Keeps the order of the rows, which is what the list tests compare.
std::vector<std::string> ids(const json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["id"]);
  return out;
}

TEST_F(HermesSessions, ListOrderLimitAndFallbacks) {
  exported(R"({"session_id":"a","created_at":"2025-01-02","title":"A","model":"m1","source":"cli","updated_at":"u","message_count":3})"
           "\r\n"
           "\n"
           "not json\n"
           R"({"id":"b","createdAt":"2025-03-01","name":"Bee","updatedAt":"ub","message_count":3.5})" "\n"
           R"({"id":"c","title":null,"name":"ignored","message_count":"7"})" "\n"
           R"({"session_id":null,"id":"x","created_at":"2025-01-02","message_count":-2})" "\n"
           "[1,2]\n");
  json rows = ok_async("hermes_sessions_list");
  // Newest first. "a" and the row with a null `session_id` share a date and keep their input
  // order; "c" and the array have no date and come last. The blank line and the one that is not
  // JSON are skipped, but the array is valid JSON and gives a row of empty fields.
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"b", "a", "", "c", ""}));
  // `createdAt`, `name` and `updatedAt` step in for missing fields. A count of 3.5 is no whole
  // number and becomes 0.
  EXPECT_EQ(rows[0], json({{"created_at", "2025-03-01"},
                           {"id", "b"},
                           {"message_count", 0},
                           {"model", ""},
                           {"source", ""},
                           {"title", "Bee"},
                           {"updated_at", "ub"}}));
  EXPECT_EQ(rows[1], json({{"created_at", "2025-01-02"},
                           {"id", "a"},
                           {"message_count", 3},
                           {"model", "m1"},
                           {"source", "cli"},
                           {"title", "A"},
                           {"updated_at", "u"}}));
  // A null title is present, so `name` is not consulted; in the same way a null `session_id` hides
  // the `id` "x".
  EXPECT_EQ(rows[3]["title"], "");
  // Text such as "7" is not converted, and the -2 below is refused as well.
  EXPECT_EQ(rows[3]["message_count"], 0);
  EXPECT_EQ(rows[2]["message_count"], 0);
  // Keys in byte order.
  EXPECT_EQ(call_async("hermes_sessions_list").value[0].dump().substr(0, 14), R"({"created_at":)");

  // The limit is applied after sorting: "b" is first by date although "a" comes first in the
  // export.
  EXPECT_EQ(ids(ok_async("hermes_sessions_list", {{"limit", 1u}})), std::vector<std::string>{"b"});
  // Zero means no limit here, unlike the line count of a log read.
  EXPECT_EQ(ok_async("hermes_sessions_list", {{"limit", 0u}}).size(), 5u);
  EXPECT_EQ(ok_async("hermes_sessions_list", {{"limit", 9u}}).size(), 5u);
}

TEST_F(HermesSessions, SourceIsPassedOnAndChecked) {
  env.write(env.hermes_home() / "sessions.jsonl",
            R"({"session_id":"a","source":"cli","created_at":"1"})" "\n"
            R"({"session_id":"b","source":"telegram","created_at":"2"})" "\n");
  EXPECT_EQ(ids(ok_async("hermes_sessions_list", {{"source", "cli"}})), std::vector<std::string>{"a"});
  // The source is handed to `hermes`, as two separate arguments.
  EXPECT_EQ(argvs().back(), json({"sessions", "export", "-", "--source", "cli"}));
  // An empty source or one with a leading dash is refused, as `hermes` could read the latter as an
  // option.
  for (const char* bad : {"", "--help", "-x"}) {
    EXPECT_EQ(error_async("hermes_sessions_list", {{"source", bad}}), "Invalid source") << bad;
  }
}

TEST_F(HermesSessions, Detail) {
  exported(json::parse(R"({"id":"s1","title":"first","createdAt":"c","created_at":"2025-01-01","updated_at":"x","model":"m",
                           "messages":[{"role":"user","content":"hi","timestamp":"t1"},
                                       {"role":"assistant","content":[{"type":"text","text":"hi"}],"created_at":"t2"},
                                       {"role":7,"timestamp":1700000000}]})")
               .dump() +
           "\n" + R"({"id":"s1","title":"second copy"})" + "\n" + R"({"session_id":"S2","name":"named"})" + "\n");
  // The first record with the id wins, so "second copy" is ignored, and `created_at` goes before
  // `createdAt`. Content that is not text is returned as its JSON text, a missing `timestamp` is
  // taken from `created_at`, and a numeric role or timestamp becomes empty.
  EXPECT_EQ(ok_async("hermes_session_detail", {{"sessionId", "s1"}}),
            json::parse(R"({"created_at":"2025-01-01","id":"s1","model":"m","source":"","title":"first","messages":[
                {"content":"hi","role":"user","timestamp":"t1"},
                {"content":"[{\"text\":\"hi\",\"type\":\"text\"}]","role":"assistant","timestamp":"t2"},
                {"content":"","role":"","timestamp":""}]})"));
  // Without messages the answer holds an empty array, so the page can loop over it.
  EXPECT_EQ(ok_async("hermes_session_detail", {{"sessionId", "S2"}}),
            json({{"created_at", ""}, {"id", "S2"}, {"messages", json::array()}, {"model", ""}, {"source", ""}, {"title", "named"}}));
  // Ids are compared with case: "s2" does not find "S2".
  EXPECT_EQ(error_async("hermes_session_detail", {{"sessionId", "s2"}}), "Session not found");
}

TEST_F(HermesSessions, HermesMissingOrFailing) {
  fs::remove(env.bin() / "hermes");
  // The list hides a missing or failing program behind an empty array, while the other commands
  // report it.
  EXPECT_EQ(ok_async("hermes_sessions_list"), json::array());
  const std::string e = error_async("hermes_session_detail", {{"sessionId", "a"}});
  EXPECT_TRUE(e.starts_with("Failed to read sessions: hermes: ")) << e;
  EXPECT_TRUE(error_async("hermes_session_delete", {{"sessionId", "a"}}).starts_with("hermes: "));

  env.link_fake("hermes");
  // Error text and exit code come from files beside the output file, under the same key.
  env.write(scenario / "sessions_export_-.err", "database is locked\n");
  env.write(scenario / "sessions_export_-.code", "3");
  ::setenv("FAKE_HERMES_SCENARIO", scenario.c_str(), 1);
  EXPECT_EQ(ok_async("hermes_sessions_list"), json::array());
  // The program's own error text is passed on without its final newline.
  EXPECT_EQ(error_async("hermes_session_detail", {{"sessionId", "a"}}), "Failed to read sessions: database is locked");
}

TEST_F(HermesSessions, DeleteAndRename) {
  env.write(env.hermes_home() / "sessions.jsonl",
            R"({"session_id":"a b","title":"old"})" "\n" R"({"session_id":"keep"})" "\n");
  // The blank in the id and the shell characters in the title must arrive unchanged, each as one
  // argument.
  EXPECT_EQ(ok_async("hermes_session_rename", {{"sessionId", "a b"}, {"title", "new; $(title) x"}}), "ok");
  EXPECT_EQ(ok_async("hermes_session_detail", {{"sessionId", "a b"}})["title"], "new; $(title) x");
  EXPECT_EQ(ok_async("hermes_session_delete", {{"sessionId", "a b"}}), "ok");
  EXPECT_EQ(ids(ok_async("hermes_sessions_list")), std::vector<std::string>{"keep"});
  EXPECT_EQ(error_async("hermes_session_delete", {{"sessionId", "gone"}}), "Session not found: gone");
  EXPECT_EQ(error_async("hermes_session_rename", {{"sessionId", "gone"}, {"title", "t"}}), "Session not found: gone");

  const auto seen = argvs();
  EXPECT_EQ(seen[0], json({"sessions", "rename", "a b", "new; $(title) x"}));
  // Entry 1 is the export behind the detail call, so the delete is entry 2. It carries `--yes`, so
  // that it needs no confirmation.
  EXPECT_EQ(seen[2], json({"sessions", "delete", "a b", "--yes"}));

  // Nothing that `hermes` could take for an option of its own reaches it.
  const size_t before = argvs().size();
  EXPECT_EQ(error_async("hermes_session_delete", {{"sessionId", "--all"}}), "Invalid session id");
  EXPECT_EQ(error_async("hermes_session_delete", {{"sessionId", ""}}), "Invalid session id");
  EXPECT_EQ(error_async("hermes_session_rename", {{"sessionId", "-k"}, {"title", "t"}}), "Invalid session id");
  EXPECT_EQ(error_async("hermes_session_rename", {{"sessionId", "keep"}, {"title", "--yes"}}),
            "Title must not begin with '-'");
  // None of the four refusals started the program.
  EXPECT_EQ(argvs().size(), before);
  // A title with an inner dash is fine.
  EXPECT_EQ(ok_async("hermes_session_rename", {{"sessionId", "keep"}, {"title", "a - b"}}), "ok");
}

TEST_F(HermesSessions, EveryRefusalAndFailureSaysWhatWasWrong) {
  env.write(env.hermes_home() / "sessions.jsonl", R"({"session_id":"a"})" "\n");
  const std::string too_long = "Invalid session id: longer than 256 characters";
  const std::string control = "Invalid session id: contains control characters";
  // A `std::string`, because a C string would end at the NUL bytes some cases hold.
  struct Case {
    std::string id;
    std::string error;
  };
  // 257 is the first length over the limit. The control characters include 0x7f, which lies above
  // the printable range, as well as those below the blank.
  const Case cases[] = {
      {std::string(10000, 'a'), too_long},
      {std::string(257, 'b'), too_long},
      {std::string("a\0b", 3), control},  // would reach `hermes` as "a"
      {std::string(1, '\0'), control},
      {"a\x01", control},
      {"a\nb", control},
      {"a\x7f", control},
  };
  for (const auto& c : cases) {
    // Cut short so that a failure does not print 10000 characters.
    SCOPED_TRACE(c.id.substr(0, 20));
    EXPECT_EQ(error_async("hermes_session_delete", {{"sessionId", c.id}}), c.error);
    EXPECT_EQ(error_async("hermes_session_rename", {{"sessionId", c.id}, {"title", "t"}}), c.error);
  }
  // The length of 7 keeps what follows the NUL; as a C string the title would be just "t".
  EXPECT_EQ(error_async("hermes_session_rename", {{"sessionId", "a"}, {"title", std::string("t\0--yes", 7)}}),
            "Title must not contain NUL characters");
  // Has to come before the list call below, which starts the program itself.
  EXPECT_TRUE(argvs().empty());
  // The session has survived every refused delete and rename.
  EXPECT_EQ(ok_async("hermes_sessions_list")[0]["id"], "a");

  // `hermes` failing without a word on standard error.
  env.write(scenario / "sessions_delete.code", "1");
  // The scenario folder is switched on only now, so the calls above still worked on
  // `sessions.jsonl`.
  env.write(scenario / "sessions_rename.code", "2");
  ::setenv("FAKE_HERMES_SCENARIO", scenario.c_str(), 1);
  // With nothing on standard error the message names the subcommand instead of being empty,
  // whatever the exit code.
  EXPECT_EQ(error_async("hermes_session_delete", {{"sessionId", "a"}}),
            "hermes sessions delete failed without an error message");
  EXPECT_EQ(error_async("hermes_session_rename", {{"sessionId", "a"}, {"title", "t"}}),
            "hermes sessions rename failed without an error message");
}

}  // namespace
