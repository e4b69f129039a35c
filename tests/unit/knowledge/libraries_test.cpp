// The knowledge base store through the dispatcher: where it lives, the exact bytes of index.json
// and meta.json, the library commands' edge cases, a corrupt index kept aside, refused path
// components, and the time-stamp form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <regex>

#include "core/time_text.hpp"
#include "tests/unit/knowledge/kb_env.hpp"

namespace {
namespace fs = std::filesystem;
using kb_testing::KbEnv;
using testing_support::slurp;

// The fraction is absent or has exactly 3, 6 or 9 digits, and UTC is written as +00:00, never as
// Z.
const std::regex kStamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
// Version 4 UUIDs in lower case: the third group starts with 4 and the fourth with 8, 9, a or b.
const std::regex kUuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Unlike the document tests, this fixture creates no library, so each test starts without a store
// and builds its own, by command or by writing the files directly.
class KbStore : public testing_support::CommandTest<json> {
 protected:
  // Returns the new index entry, which tests compare with later listings and with index.json.
  json create(const std::string& name, const std::string& desc = "") {
    return ok_async("kb_create_library", {{"name", name}, {"desc", desc}});
  }
  fs::path index() const { return env_.kb_root() / "index.json"; }
  fs::path meta(const std::string& id) const { return env_.kb_root() / id / "meta.json"; }

  KbEnv env_;
};

TEST_F(KbStore, CreateWritesCanonicalFilesBelowTheHomeNotTheOpenclawDir) {
  // The OpenClaw directory lies elsewhere: the store stays below the home directory.
  const fs::path elsewhere = env_.root() / "elsewhere";
  fs::create_directories(elsewhere);
  ::setenv("OPENCLAW_DIR", elsewhere.c_str(), 1);
  // The directories are cached, so without this the changed variable might not be noticed and the
  // test would prove nothing.
  commands::reset_dir_caches_for_tests();

  // Asked before anything was written: a missing index is an empty list, not an error.
  EXPECT_EQ(ok_async("kb_list_libraries"), json::array());
  const json entry = create("Docs 文档", "d");
  const std::string id = entry["id"];
  EXPECT_TRUE(std::regex_match(id, kUuid4)) << id;
  const std::string at = entry["createdAt"];
  EXPECT_TRUE(std::regex_match(at, kStamp)) << at;
  // A new library is enabled, and its two time stamps are the same value, not two readings of the
  // clock.
  EXPECT_EQ(entry, (json{{"createdAt", at}, {"desc", "d"}, {"enabled", true}, {"id", id}, {"name", "Docs 文档"},
                         {"updatedAt", at}}));

  // Fixes the byte form: two-space indent, keys in alphabetical order, UTF-8 left unescaped and no
  // newline at the end.
  EXPECT_EQ(slurp(index()), "[\n  {\n    \"createdAt\": \"" + at +
                                "\",\n    \"desc\": \"d\",\n    \"enabled\": true,\n    \"id\": \"" + id +
                                "\",\n    \"name\": \"Docs 文档\",\n    \"updatedAt\": \"" + at + "\"\n  }\n]");
  // meta.json holds neither `enabled` nor the time stamps; those live in the index alone.
  EXPECT_EQ(slurp(meta(id)), "{\n  \"desc\": \"d\",\n  \"files\": [],\n  \"id\": \"" + id +
                                 "\",\n  \"name\": \"Docs 文档\"\n}");
  EXPECT_TRUE(fs::is_directory(env_.kb_root() / id / "files"));
  EXPECT_TRUE(fs::is_empty(env_.kb_root() / id / "files"));
  EXPECT_FALSE(fs::exists(elsewhere / "tavlin-zazezedez"));
  EXPECT_EQ(ok_async("kb_list_libraries"), json::array({entry}));
}

TEST_F(KbStore, SameNameTwiceAndEmptyTextsMakeSeparateLibraries) {
  const json a = create("same");
  const json b = create("same");
  const json c = create("", "");
  // Names need not be unique or even non-empty. Only the id tells libraries apart.
  EXPECT_NE(a["id"], b["id"]);
  EXPECT_EQ(c["name"], "");
  EXPECT_EQ(ok_async("kb_list_libraries"), json::array({a, b, c}));
}

TEST_F(KbStore, AnIndexThatIsNoArrayReadsEmptyAndIsKeptBeforeTheNextWrite) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Three ways to be unusable: valid JSON of the wrong type, JSON that breaks off, and an array
  // whose string is not valid UTF-8.
  for (const Case& c : {Case{"object", "{}"}, Case{"broken", "[{\"id\": "}, Case{"not utf-8", "[\"\xff\"]"}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty store, otherwise copies kept from earlier cases would upset
    // the count of one.
    fs::remove_all(env_.kb_root());
    fs::create_directories(env_.kb_root());
    env_.write(index(), c.bytes);
    EXPECT_EQ(ok_async("kb_list_libraries"), json::array());
    // The write that would replace the damaged index first puts the old one aside. The new index
    // then holds only this entry.
    const json entry = create("new");
    EXPECT_EQ(json::parse(slurp(index())), json::array({entry}));
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(env_.kb_root())) {
      // The rest of the name varies, so the copy is found by its prefix.
      if (e.path().filename().string().starts_with("index.json.corrupt-")) kept.push_back(e.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    // The copy has the original bytes, invalid ones included, so its content can still be
    // recovered by hand.
    EXPECT_EQ(slurp(kept[0]), c.bytes);
  }
}

TEST_F(KbStore, AValidIndexLeavesNoCorruptCopy) {
  create("a");
  // The second call is the one that matters: it finds an existing index, which is valid and must
  // not be set aside.
  create("b");
  for (const auto& e : fs::directory_iterator(env_.kb_root())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("index.json.corrupt")) << e.path();
  }
}

TEST_F(KbStore, UpdateEnabledOnlyRewritesMetaUnchangedAndStampsTheEntry) {
  const json entry = create("n", "d");
  const std::string id = entry["id"];
  const std::string meta_before = slurp(meta(id));
  // Lets the clock move on, so the new updatedAt cannot equal the one from creation.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const json updated = ok_async("kb_update_library", {{"id", id}, {"enabled", false}});
  // `enabled` is kept in the index only, so switching it leaves the bytes of meta.json as they
  // were.
  EXPECT_EQ(slurp(meta(id)), meta_before);
  EXPECT_EQ(updated["enabled"], false);
  EXPECT_EQ(updated["createdAt"], entry["createdAt"]);
  EXPECT_NE(updated["updatedAt"], entry["updatedAt"]);
  EXPECT_EQ(json::parse(slurp(index())), json::array({updated}));

  // A null argument means the same as a missing one: desc stays "d" and enabled stays false from
  // the call before, rather than being cleared.
  const json renamed =
      ok_async("kb_update_library", {{"id", id}, {"name", "m"}, {"desc", nullptr}, {"enabled", nullptr}});
  EXPECT_EQ(renamed["name"], "m");
  EXPECT_EQ(renamed["desc"], "d");
  EXPECT_EQ(renamed["enabled"], false);
  EXPECT_EQ(json::parse(slurp(meta(id))), (json{{"desc", "d"}, {"files", json::array()}, {"id", id}, {"name", "m"}}));
}

TEST_F(KbStore, UpdateKeepsUnknownKeysAndOtherEntriesAsTheyWere) {
  const std::string id = "lib-1";
  // Keys the store does not know must survive an update. The nested ones are out of order here to
  // show that writing sorts every level: z, a becomes a, z.
  env_.write(meta(id), R"({"id":"lib-1","name":"a","files":[],"extra":{"z":1,"a":[1.5]}})");
  env_.write(index(), R"([{"id":"other","x":"é"},{"id":"lib-1","name":"a","keep":true}])");
  const json updated = ok_async("kb_update_library", {{"id", id}, {"desc", "new"}});
  EXPECT_EQ(updated["keep"], true);
  EXPECT_EQ(slurp(meta(id)),
            "{\n  \"desc\": \"new\",\n  \"extra\": {\n    \"a\": [\n      1.5\n    ],\n    \"z\": 1\n  },\n"
            "  \"files\": [],\n  \"id\": \"lib-1\",\n  \"name\": \"a\"\n}");
  const json written = json::parse(slurp(index()));
  // An entry of another library passes through the rewrite unchanged, even without the usual
  // fields.
  EXPECT_EQ(written[0], (json{{"id", "other"}, {"x", "é"}}));
  EXPECT_THAT(slurp(index()), testing::HasSubstr("\"x\": \"é\""));  // UTF-8, not escaped
}

TEST_F(KbStore, UpdateOfALibraryMissingFromTheIndexAnswersItsIdAlone) {
  const json other = create("o");
  // A library with a meta.json but no index entry. The update changes its meta.json and adds
  // nothing to the index, so the reply has only the id to give.
  env_.write(meta("lonely"), R"({"id":"lonely","name":"a","files":[]})");
  const std::string index_before = slurp(index());
  EXPECT_EQ(ok_async("kb_update_library", {{"id", "lonely"}, {"name", "b"}}), (json{{"id", "lonely"}}));
  EXPECT_EQ(json::parse(slurp(meta("lonely")))["name"], "b");
  EXPECT_EQ(slurp(index()), index_before);
}

TEST_F(KbStore, UpdateOfAnUnknownLibraryFailsAndWritesNothing) {
  create("o");
  const std::string index_before = slurp(index());
  EXPECT_EQ(error_async("kb_update_library", {{"id", "nope"}, {"name", "x"}}),
            "读取 meta.json 失败: No such file or directory (os error 2)");
  // meta.json is read before anything is written, so an unknown id fails with the index untouched
  // and no folder created.
  EXPECT_EQ(slurp(index()), index_before);
  EXPECT_FALSE(fs::exists(env_.kb_root() / "nope"));
}

TEST_F(KbStore, MetaOfOtherShapesOnUpdate) {
  // A null document is taken as an empty object and receives the new name. An array, below, is
  // refused and keeps its bytes.
  env_.write(meta("nul"), "null");
  ok_async("kb_update_library", {{"id", "nul"}, {"name", "x"}});
  EXPECT_EQ(slurp(meta("nul")), "{\n  \"name\": \"x\"\n}");

  env_.write(meta("arr"), "[1]");
  EXPECT_EQ(error_async("kb_update_library", {{"id", "arr"}, {"name", "x"}}), "meta.json 格式错误: 顶层不是对象");
  EXPECT_EQ(slurp(meta("arr")), "[1]");

  env_.write(meta("bad"), "{");
  // Fails although no field is to be changed, so meta.json is parsed in any case. The parser's own
  // message follows the prefix and is not compared.
  EXPECT_THAT(error_async("kb_update_library", {{"id", "bad"}}), testing::StartsWith("解析 meta.json 失败: "));
}

TEST_F(KbStore, DuplicateIdsUpdateTheFirstAndDeleteAll) {
  env_.write(meta("dup"), R"({"id":"dup","files":[]})");
  // The id appears at positions 0 and 2 with another library between them, so the test can tell
  // the first match from the last.
  env_.write(index(), R"([{"id":"dup","name":"1"},{"id":"keep"},{"id":"dup","name":"2"}])");
  const json updated = ok_async("kb_update_library", {{"id", "dup"}, {"name", "x"}});
  EXPECT_EQ(updated["name"], "x");
  json written = json::parse(slurp(index()));
  EXPECT_EQ(written[0]["name"], "x");
  // The second duplicate gets neither the new name nor a time stamp.
  EXPECT_EQ(written[2], (json{{"id", "dup"}, {"name", "2"}}));

  EXPECT_EQ(ok_async("kb_delete_library", {{"id", "dup"}}), "ok");
  // Deleting removes both entries with the id, unlike updating, which stops at the first.
  EXPECT_EQ(json::parse(slurp(index())), json::parse(R"([{"id":"keep"}])"));
  EXPECT_FALSE(fs::exists(env_.kb_root() / "dup"));
}

TEST_F(KbStore, DeleteRemovesTheFolderAndAnUnknownIdChangesNothing) {
  const json a = create("a");
  const json b = create("b");
  env_.write(env_.kb_root() / a["id"].get<std::string>() / "files" / "x.txt", "x");
  EXPECT_EQ(ok_async("kb_delete_library", {{"id", a["id"]}}), "ok");
  EXPECT_FALSE(fs::exists(env_.kb_root() / a["id"].get<std::string>()));
  EXPECT_EQ(ok_async("kb_list_libraries"), json::array({b}));
  const std::string before = slurp(index());
  // Deleting an unknown id succeeds, so repeating a delete is harmless, and the index keeps its
  // exact bytes.
  EXPECT_EQ(ok_async("kb_delete_library", {{"id", "unknown"}}), "ok");
  EXPECT_EQ(slurp(index()), before);
}

// Every caller-given id, name and agent id is one path component; others are refused before
// anything is read or written.
TEST_F(KbStore, RefusesValuesThatAreNotOnePathComponent) {
  const json lib = create("keep");
  const std::string id = lib["id"];
  // Gives the refused calls a real document and library that they could have damaged, checked
  // again at the end.
  env_.write(env_.kb_root() / id / "files" / "a.txt", "a");
  const std::string index_before = slurp(index());
  const std::string meta_before = slurp(meta(id));

  struct Bad {
    std::string value, shown;
  };
  // The length is given because a string built from the literal alone would end at the NUL byte.
  // The error message shows that byte as a backslash and a zero.
  const std::vector<Bad> bad = {{"", ""}, {".", "."}, {"..", ".."}, {"a/b", "a/b"}, {std::string("a\0b", 3), "a\\0b"}};
  for (const Bad& v : bad) {
    SCOPED_TRACE(v.shown);
    const std::string want = "非法名称: " + v.shown;
    // In calls that take two values, the other one is valid, so the refusal must come from the
    // value under test. Library ids, document names and agent ids all give the same message.
    EXPECT_EQ(error_async("kb_delete_library", {{"id", v.value}}), want);
    EXPECT_EQ(error_async("kb_update_library", {{"id", v.value}, {"name", "x"}}), want);
    EXPECT_EQ(error_async("kb_list_files", {{"kbId", v.value}}), want);
    EXPECT_EQ(error_async("kb_add_text", {{"kbId", v.value}, {"name", "n.txt"}, {"content", "c"}}), want);
    EXPECT_EQ(error_async("kb_add_text", {{"kbId", id}, {"name", v.value}, {"content", "c"}}), want);
    EXPECT_EQ(error_async("kb_read_file", {{"kbId", id}, {"fileName", v.value}}), want);
    EXPECT_EQ(error_async("kb_delete_file", {{"kbId", id}, {"fileName", v.value}}), want);
    EXPECT_EQ(error_async("kb_sync_to_agent", {{"kbId", v.value}, {"agentId", "main"}}), want);
    EXPECT_EQ(error_async("kb_sync_to_agent", {{"kbId", id}, {"agentId", v.value}}), want);
  }
  EXPECT_EQ(slurp(index()), index_before);
  EXPECT_EQ(slurp(meta(id)), meta_before);
  EXPECT_EQ(slurp(env_.kb_root() / id / "files" / "a.txt"), "a");
  EXPECT_TRUE(env_.argvs().empty());  // no agent was looked up
}

TEST(KbTimeStamp, WritesTheFewestFractionDigitsThatAreExact) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{year{2026} / 12 / 14} + hours(22) + minutes(34) + seconds(24);
  struct Case {
    nanoseconds frac;
    const char* text;
  };
  // Digits come in groups of three, as few as are exact: 500 ms needs three, 481,530 µs needs six
  // and keeps its last zero, and 1 ns needs all nine. A whole second has no fraction.
  for (const Case& c : {Case{nanoseconds(0), "2026-12-14T22:34:24+00:00"},
                        Case{milliseconds(500), "2026-12-14T22:34:24.500+00:00"},
                        Case{microseconds(481530), "2026-12-14T22:34:24.481530+00:00"},
                        Case{nanoseconds(1), "2026-12-14T22:34:24.000000001+00:00"}}) {
    // The cast brings the value to the system clock's own tick. The 1 ns case survives it only
    // where that clock counts in nanoseconds.
    EXPECT_EQ(core::rfc3339_utc(time_point_cast<system_clock::duration>(base + c.frac)), c.text);
  }
}

}  // namespace

// Calls running at the same time each read, change and write the same index.json or meta.json:
// every one of them must be in the file afterwards.
TEST_F(KbStore, ParallelCallsAllLand) {
  // Sends all n calls before waiting for any reply, so they can overlap. Calling ok_async in a
  // loop would run them one after another and hide a lost update.
  auto all_at_once = [](int n, const std::function<json(int)>& args_of, std::string_view command) {
    std::vector<std::future<dispatch::Reply>> replies;
    for (int i = 0; i < n; ++i) {
      // Shared with the callback, so the promise still exists if a late reply arrives after a
      // failed assertion has left this helper.
      auto done = std::make_shared<std::promise<dispatch::Reply>>();
      replies.push_back(done->get_future());
      EXPECT_TRUE(dispatch::dispatch(command, dispatch::Payload{false, args_of(i)},
                                     [done](dispatch::Reply r) { done->set_value(std::move(r)); }));
    }
    for (auto& r : replies) {
      // A call that never replies fails here after 60 seconds instead of blocking the whole run.
      ASSERT_EQ(r.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      const auto reply = r.get();
      EXPECT_TRUE(reply.ok) << reply.error;
    }
  };
  all_at_once(20, [](int i) { return json{{"name", "lib" + std::to_string(i)}, {"desc", ""}}; }, "kb_create_library");
  const json libraries = ok_async("kb_list_libraries");
  EXPECT_EQ(libraries.size(), 20u);
  // Checks the file as well as the listing. A lost update would show as fewer than 20 entries
  // although every call reported success.
  EXPECT_EQ(json::parse(slurp(index())).size(), 20u);

  const std::string id = libraries.at(0)["id"];
  // The names must differ, because adding a name again replaces its entry and the count would then
  // fall below 12 without any lost write. All twelve change the same meta.json.
  all_at_once(12, [&](int i) { return json{{"kbId", id}, {"name", "doc" + std::to_string(i) + ".md"}, {"content", "x"}}; },
              "kb_add_text");
  EXPECT_EQ(ok_async("kb_list_files", {{"kbId", id}}).size(), 12u);
}
