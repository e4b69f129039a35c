// The configuration store: reading with repairs, writing with its copy, clean-up, per-agent sync
// and port-cache ageing, and the lock that serialises read-modify-write.
#include "commands/config/store.hpp"

#include <thread>

#include "commands/gateway/service.hpp"

#include "tests/unit/config/config_fixture.hpp"

namespace {
using namespace config_testing;

class ConfigStore : public OpenclawDirTest {};

// ---- reading ------------------------------------------------------------------------------------

TEST_F(ConfigStore, ReadRepairsOrFailsByWhatIsOnDisk) {
  const std::string bom = "\xEF\xBB\xBF";
  // Written on one line on purpose: a recovery that reformatted the backup would not give these
  // bytes back.
  const std::string tidy_bak = R"({"from": "bak"})";
  // One state of the directory and what a read must make of it. When result is set, error_prefix
  // is unused and left empty; otherwise the message must begin with it.
  struct Case {
    const char* what;
    std::optional<std::string> file;  // nothing: no openclaw.json
    std::optional<std::string> bak;   // nothing: no backup; "<dir>": a directory in its place
    std::optional<json> result;       // nothing: the read fails
    std::string error_prefix;
    std::optional<std::string> file_after;  // nothing: must not exist
    // Whether the read must leave exactly one openclaw.json.corrupt-* file with the damaged bytes.
    // Only a recovery from the backup does; a read that fails leaves no copy.
    bool corrupt_copy;
  };
  // Some literals are split, as in "a\xFF" "b", because a hex escape takes in all hex digits that
  // follow and would swallow the b. U+FFFD is EF BF BD in UTF-8, the three bytes expected in place
  // of the one bad byte. The text "{" ends after one character, hence the error at column 2. One
  // leading byte-order mark is dropped, but a second one is a parse error.
  const std::vector<Case> cases = {
      {"byte-order mark dropped, nothing reformatted", bom + "{\"b\":1,  \"a\":[]}", std::nullopt,
       json{{"a", json::array()}, {"b", 1}}, "", "{\"b\":1,  \"a\":[]}", false},
      {"invalid UTF-8 read as U+FFFD, file left alone", "{\"k\": \"a\xFF" "b\"}", std::nullopt,
       json{{"k", "a\xEF\xBF\xBD" "b"}}, "", "{\"k\": \"a\xFF" "b\"}", false},
      {"later duplicate key wins", R"({"k": 1, "k": 2})", std::nullopt, json{{"k", 2}}, "", R"({"k": 1, "k": 2})",
       false},
      {"damaged file recovered from the backup's text", "{", bom + tidy_bak, json{{"from", "bak"}}, "", tidy_bak, true},
      {"missing file fails and ignores the backup", std::nullopt, tidy_bak, std::nullopt,
       "读取配置失败: No such file or directory (os error 2)", std::nullopt, false},
      {"damaged, no backup", "{", std::nullopt, std::nullopt, "配置 JSON 损坏且无备份: parse error at line 1, column 2",
       "{", false},
      {"damaged, backup unreadable", "{", "<dir>", std::nullopt, "备份也读取失败: Is a directory (os error 21)", "{",
       false},
      {"both damaged", "{", "[1,", std::nullopt, "配置损坏且备份也无效: 原始=parse error at line 1, column 2", "{",
       false},
      {"comments are not JSON", "{} // note", std::nullopt, std::nullopt, "配置 JSON 损坏且无备份: ", "{} // note",
       false},
      {"a second byte-order mark is not JSON", bom + bom + "{}", std::nullopt, std::nullopt,
       "配置 JSON 损坏且无备份: ", bom + bom + "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty directory, since a backup or corrupt copy from the case
    // before would change the outcome.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (c.file) put("openclaw.json", *c.file);
    // A directory in the backup's place exists but cannot be read as a file, which gives the "Is a
    // directory" error.
    if (c.bak && *c.bak == "<dir>") {
      fs::create_directories(bak_);
    } else if (c.bak) {
      put("openclaw.json.bak", *c.bak);
    }

    auto reply = call("read_openclaw_config");
    // The assertions stop the test before the value or the error of a reply of the wrong kind is
    // looked at.
    if (c.result) {
      ASSERT_TRUE(reply.ok) << reply.error;
      EXPECT_EQ(reply.value, ordered_json(*c.result));
    } else {
      ASSERT_FALSE(reply.ok);
      EXPECT_EQ(reply.error.rfind(c.error_prefix, 0), 0u) << reply.error;
    }
    // For the recovered case this is the backup's text without its byte-order mark. For the
    // failing cases it is the damaged text, unchanged.
    if (c.file_after) {
      EXPECT_EQ(slurp(config_), *c.file_after);
    } else {
      EXPECT_FALSE(fs::exists(config_));
    }
    if (c.bak && *c.bak != "<dir>") {
      EXPECT_EQ(slurp(bak_), *c.bak) << "the backup is never changed by a read";
    }
    // The end of the copy's name is not fixed, so it is looked up by its prefix. The count must be
    // checked before the first entry is used.
    auto corrupt = names_starting(dir_, "openclaw.json.corrupt-");
    if (c.corrupt_copy) {
      ASSERT_EQ(corrupt.size(), 1u);
      EXPECT_EQ(slurp(dir_ / corrupt[0]), *c.file) << "the damaged bytes are kept";
      // The copy can hold the gateway token just like the file it came from, so only the owner may
      // read it.
      EXPECT_EQ(mode_of(dir_ / corrupt[0]), 0600u);
    } else {
      EXPECT_TRUE(corrupt.empty());
    }
  }
}

TEST_F(ConfigStore, ReadCleansInterfaceFieldsAndKeepsTheOldFileAsBackup) {
  // The keys latency and testStatus of m1 are interface fields and make the read rewrite the file.
  // In the same pass m1 gets its id as its name, while m2 keeps the name it has and the bare
  // string "m3" is left alone.
  const std::string original =
      R"({"models": {"providers": {"p": {"models": [{"id": "m1", "latency": 120, "testStatus": "ok"}, {"id": "m2", "name": "Two"}, "m3"]}}}, "agents": {}})";
  put("openclaw.json", original);
  const json cleaned = json::parse(
      R"({"agents": {}, "models": {"providers": {"p": {"models": [{"id": "m1", "name": "m1"}, {"id": "m2", "name": "Two"}, "m3"]}}}})");
  // ordered_json compares members in order, so the reply must also carry "agents" before "models",
  // although the file had them the other way round.
  EXPECT_EQ(ok("read_openclaw_config"), ordered_json(cleaned));
  EXPECT_EQ(slurp(bak_), original);
  EXPECT_EQ(slurp(config_), core::canonical_json(cleaned));
}

TEST_F(ConfigStore, ReadWithoutInterfaceFieldsLeavesMissingNamesAlone) {
  // m1 lacks a name here as well, but a missing name alone is no reason to write. Without
  // interface fields the file keeps its bytes and no backup appears.
  const std::string original = R"({"models": {"providers": {"p": {"models": [{"id": "m1"}]}}}})";
  put("openclaw.json", original);
  EXPECT_EQ(ok("read_openclaw_config"), ordered_json(json::parse(original)));
  EXPECT_EQ(slurp(config_), original);
  EXPECT_FALSE(fs::exists(bak_));
}

// ---- writing ------------------------------------------------------------------------------------

TEST_F(ConfigStore, WriteIsCanonicalByteForByte) {
  put("openclaw.json", "{}");
  ordered_json doc;  // keys arrive as b, a; inside a as d, c
  doc["b"] = "中文 \"q\" \\ \n";
  doc["a"]["d"] = ordered_json::array();
  doc["a"]["c"] = ordered_json::object();
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. Passing through a
  // double it would come back as 9007199254740992.
  doc["a"]["n"] = {9007199254740993LL, -1, 1.5, true, nullptr};
  EXPECT_EQ(ok("write_openclaw_config", {{"config", json::parse(doc.dump())}}), nullptr);
  EXPECT_EQ(slurp(config_),
            "{\n"
            "  \"a\": {\n"
            "    \"c\": {},\n"
            "    \"d\": [],\n"
            "    \"n\": [\n"
            "      9007199254740993,\n"
            "      -1,\n"
            "      1.5,\n"
            "      true,\n"
            "      null\n"
            "    ]\n"
            "  },\n"
            "  \"b\": \"中文 \\\"q\\\" \\\\ \\n\"\n"
            "}");
  EXPECT_EQ(slurp(bak_), "{}");
}

TEST_F(ConfigStore, WriteFillsNamesForTheFileButNotForTheCaller) {
  // Here lastTestAt and testError are the interface fields to drop. The second model has a number
  // as its id, which cannot serve as a name, so it stays without one.
  const json doc = json::parse(
      R"({"models": {"providers": {"p": {"models": [{"id": "m1", "lastTestAt": 1, "testError": "x"}, {"id": 7}]}}}})");
  const json before = doc;
  commands::save_openclaw_json(doc);
  // Clean-up and added names go into the written text only, so the caller's document and the file
  // differ afterwards.
  EXPECT_EQ(doc, before);
  EXPECT_EQ(json::parse(slurp(config_)),
            json::parse(R"({"models": {"providers": {"p": {"models": [{"id": "m1", "name": "m1"}, {"id": 7}]}}}})"));
}

TEST_F(ConfigStore, WriteCreatesAPrivateFileAndKeepsAnExistingMode) {
  commands::write_openclaw_config(json{{"gateway", {{"auth", {{"token", "t"}}}}}});
  EXPECT_EQ(mode_of(config_), 0600u);
  EXPECT_FALSE(fs::exists(bak_)) << "no backup without a previous file";

  ::chmod(config_.c_str(), 0640);
  // The mode was widened to 0640 in between. The new content has to take over the mode of the file
  // it replaces and not fall back to the 0600 of a new file.
  commands::write_openclaw_config(json{{"x", 1}});
  EXPECT_EQ(mode_of(config_), 0640u);
  // The extra parentheses keep the commas between the braces from splitting the macro's arguments.
  EXPECT_EQ(json::parse(slurp(bak_)), (json{{"gateway", {{"auth", {{"token", "t"}}}}}}));
}

TEST_F(ConfigStore, WriteIntoAMissingDirectoryFails) {
  // Unlike init_openclaw_config, a write does not create the directory, so a removed installation
  // is reported and not brought back.
  fs::remove_all(dir_);
  const std::string err = error("write_openclaw_config", {{"config", json::object()}});
  EXPECT_EQ(err, "写入失败: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir_)) << "the directory is not created";
}

TEST_F(ConfigStore, WriteThroughALinkKeepsTheLink) {
  put("real/openclaw.json", "{}");
  // The new content has to land in the link's target. A rename onto the link's own path would
  // replace the link with a plain file and leave the target at "{}".
  fs::create_symlink(dir_ / "real" / "openclaw.json", config_);
  commands::write_openclaw_config(json{{"x", 1}});
  EXPECT_TRUE(fs::is_symlink(config_));
  EXPECT_EQ(slurp(dir_ / "real" / "openclaw.json"), "{\n  \"x\": 1\n}");
}

TEST_F(ConfigStore, WriteNeverCopiesADamagedFileOverAGoodBackup) {
  // The current file is cut off in the middle of a value. Copying it to the backup as usual would
  // destroy the last readable state, so it goes to a corrupt copy and the backup stays as it was.
  put("openclaw.json", "{\"half\": ");
  put("openclaw.json.bak", "{\"good\": true}");
  commands::write_openclaw_config(json{{"new", 1}});
  EXPECT_EQ(slurp(bak_), "{\"good\": true}");
  auto corrupt = names_starting(dir_, "openclaw.json.corrupt-");
  ASSERT_EQ(corrupt.size(), 1u);
  EXPECT_EQ(slurp(dir_ / corrupt[0]), "{\"half\": ");
  EXPECT_EQ(slurp(config_), "{\n  \"new\": 1\n}");
}

TEST_F(ConfigStore, WriteAgesThePortCacheOnlyWhenItSucceeds) {
  put("openclaw.json", R"({"gateway": {"port": 1111}})");
  // This first call fills the port cache with 1111, so the 2222 below can only come from a cache
  // that the write has aged.
  EXPECT_EQ(commands::gateway_listen_port(), 1111);
  commands::write_openclaw_config(json{{"gateway", {{"port", 2222}}}});
  EXPECT_EQ(commands::gateway_listen_port(), 2222) << "read again within the cache's life";

  put("openclaw.json", R"({"gateway": {"port": 3333}})");  // behind the store's back
  // With the directory moved away the write fails for lack of a place to write to. Moving it back
  // before the port is read leaves the cache as the only thing that can differ.
  fs::rename(dir_, dir_.string() + ".away");
  EXPECT_FALSE(call("write_openclaw_config", {{"config", {{"gateway", {{"port", 4444}}}}}}).ok);
  fs::rename(dir_.string() + ".away", dir_);
  // The three values tell the outcomes apart: 2222 is the cached port, 3333 would mean that the
  // failed write aged the cache, and 4444 that its document was used after all.
  EXPECT_EQ(commands::gateway_listen_port(), 2222) << "a failed write leaves the cache fresh";
}

// ---- per-agent models.json ------------------------------------------------------------------------

class ConfigAgentSync : public ConfigStore {
 protected:
  fs::path models_of(const std::string& id) { return dir_ / "agents" / id / "agent" / "models.json"; }
  void put_models(const std::string& id, const json& m) {
    put(fs::path("agents") / id / "agent" / "models.json", m.dump());
  }
  json models(const std::string& id) { return json::parse(slurp(models_of(id))); }
};

TEST_F(ConfigAgentSync, ProvidersFollowTheWrittenDocument) {
  // Agent A mixes the forms an entry may have: objects with an id, a bare string and a number. The
  // keys apiKey and extra exist only here, so the result shows whether the sync keeps them.
  const json agent_file = json::parse(R"({
    "providers": {
      "A": {"baseUrl": "http://old", "apiKey": "own-key", "api": "openai", "extra": 1,
            "models": [{"id": "M1", "contextWindow": 8}, {"id": "M2"}, "M3", 5]},
      "B": {"baseUrl": "http://b"}
    },
    "other": "kept"
  })");
  put_models("main", agent_file);
  put_models("coder", agent_file);
  put_models("ghost", agent_file);  // not in agents.list: never touched
  // Both agents with files are listed, among entries that are not usable names: a number and two
  // that climb out of the agents directory. The write has to get through with them present.
  const json doc = json::parse(R"({
    "models": {"providers": {
      "A": {"baseUrl": "http://new", "api": 3, "models": [{"id": "M1", "latency": 5}, "M3"]},
      "C": {"baseUrl": "http://c", "models": [{"id": "X", "testStatus": "ok"}]}
    }},
    "agents": {"list": [{"id": "coder"}, {"id": "main"}, {"id": 4}, {"id": "../main"}, {"id": ".."}, {"id": "nofile"}]}
  })");
  commands::write_openclaw_config(doc);

  // Provider A takes the new baseUrl, but its api stays "openai" because the document's 3 is not
  // text, and its own key stays because the document has none. Its model list is only filtered by
  // id: M1 keeps contextWindow and gains no latency, M2 and 5 go. B is not in the document and
  // disappears; C is new and is copied whole, testStatus included.
  const json expected = json::parse(R"({
    "providers": {
      "A": {"baseUrl": "http://new", "apiKey": "own-key", "api": "openai", "extra": 1,
            "models": [{"id": "M1", "contextWindow": 8}, "M3"]},
      "C": {"baseUrl": "http://c", "models": [{"id": "X", "testStatus": "ok"}]}
    },
    "other": "kept"
  })");
  EXPECT_EQ(models("main"), expected);
  EXPECT_EQ(models("coder"), expected);
  EXPECT_EQ(models("ghost"), agent_file);
  EXPECT_EQ(slurp(models_of("main")), core::canonical_json(expected));
  EXPECT_FALSE(fs::exists(models_of("nofile"))) << "never created";
}

TEST_F(ConfigAgentSync, EdgeShapesOfSourceAndAgentFile) {
  struct Case {
    const char* what;
    json doc;
    std::string agent_file;    // the bytes of main's models.json
    std::string expected;      // its bytes afterwards
  };
  // Its dump is compact, while a rewrite would be in canonical layout. Equal bytes afterwards
  // therefore mean that the file was not written at all.
  const json with_models_a = json::parse(R"({"providers": {"A": {"models": [{"id": "m"}]}}})");
  // None of these documents has an agents list, yet main's file is synced. The three unreadable
  // shapes are paired with an empty provider table, which would remove the agent's providers if
  // the file were processed, so leaving it alone is visible.
  const std::vector<Case> cases = {
      {"a provider without models empties the agent's list",
       json::parse(R"({"models": {"providers": {"A": {"baseUrl": "u"}}}})"), with_models_a.dump(),
       core::canonical_json(json::parse(R"({"providers": {"A": {"baseUrl": "u", "models": []}}})"))},
      {"no providers in the document: providers kept",
       json::parse(R"({"gateway": {}})"), with_models_a.dump(), with_models_a.dump()},
      {"no providers anywhere: an empty table is added",
       json::parse(R"({"gateway": {}})"), R"({"x": 1})",
       core::canonical_json(json::parse(R"({"providers": {}, "x": 1})"))},
      {"unchanged file is not rewritten",
       json::parse(R"({"models": {"providers": {"A": {"models": [{"id": "m"}]}}}})"), with_models_a.dump(),
       with_models_a.dump()},
      {"byte-order mark: not JSON, left alone",
       json::parse(R"({"models": {"providers": {}}})"), "\xEF\xBB\xBF{\"providers\": {\"A\": {}}}",
       "\xEF\xBB\xBF{\"providers\": {\"A\": {}}}"},
      {"invalid UTF-8: left alone",
       json::parse(R"({"models": {"providers": {}}})"), "{\"providers\": {\"\xFF\": {}}}",
       "{\"providers\": {\"\xFF\": {}}}"},
      {"not an object: left alone",
       json::parse(R"({"models": {"providers": {}}})"), "[1]", "[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The directory is kept between cases, so each write replaces the openclaw.json of the case
    // before; only the agent file is set afresh.
    put("agents/main/agent/models.json", c.agent_file);
    commands::write_openclaw_config(c.doc);
    EXPECT_EQ(slurp(models_of("main")), c.expected);
  }
}

TEST_F(ConfigAgentSync, KeepsTheModeOfTheAgentFile) {
  put_models("main", json{{"providers", {{"A", {{"apiKey", "old"}}}}}});
  ::chmod(models_of("main").c_str(), 0600);
  // The document has an apiKey as text, so here it replaces the agent's own key. That forces a
  // rewrite of the file, without which the mode check would prove nothing.
  commands::write_openclaw_config(json{{"models", {{"providers", {{"A", {{"apiKey", "new"}}}}}}}});
  EXPECT_EQ(models("main")["providers"]["A"]["apiKey"], "new");
  EXPECT_EQ(mode_of(models_of("main")), 0600u);
}

// ---- the lock ---------------------------------------------------------------------------------

TEST_F(ConfigStore, ConcurrentReadModifyWritesLoseNothing) {
  put("openclaw.json", R"({"n": 0})");
  // Four threads with 25 steps each must end at 100. If the lock covered only the single read and
  // the single write, two threads could read the same n and one step would be lost.
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kEach; ++i) {
        // The callback changes the document in place, and returning true has it written.
        commands::update_openclaw_config([](json& doc) {
          doc["n"] = doc["n"].get<int>() + 1;
          return true;
        });
      }
    });
  }
  // The threads must have ended before the file is read, or the count could still be rising.
  for (auto& t : threads) t.join();
  EXPECT_EQ(json::parse(slurp(config_))["n"], kThreads * kEach);
}

TEST_F(ConfigStore, TheLockIsReentrantOnOneThread) {
  put("openclaw.json", "{}");
  // The lock is taken again while this thread already holds it, by the inner object in the
  // callback. A plain mutex would block here for good.
  commands::OpenclawConfigLock outer;
  commands::update_openclaw_config([](json& doc) {
    commands::OpenclawConfigLock inner;
    // The read goes to the file, which is still "{}" while the callback runs, so its size is 0
    // even though doc is about to get a member.
    doc["x"] = commands::read_openclaw_config().size();
    return true;
  });
  EXPECT_EQ(json::parse(slurp(config_)), (json{{"x", 0}}));
}

}  // namespace

// A writer killed between creating its temporary file and renaming it leaves the file behind: the
// panel's next start removes such leftovers of its own naming once they are a minute old, and
// nothing else.
TEST_F(ConfigStore, StartRemovesStaleTemporariesOfInterruptedWrites) {
  put("openclaw.json", "{}");
  // Five minutes is well past the one-minute limit, so the result does not hang on how fast the
  // test runs.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  const char* stale[] = {".openclaw.json.tmp-Ab12Cd", ".openclaw.json.bak.tmp-Zz99Yy"};
  // Each name is kept for a different reason: the first is of the right form but fresh, the second
  // belongs to another file, the third lacks the leading dot, and the last has nothing after
  // "tmp-".
  const char* kept[] = {".openclaw.json.tmp-young1", ".other.json.tmp-Ab12Cd", "openclaw.json.tmp-Ab12Cd",
                        ".openclaw.json.tmp-"};
  for (const char* name : stale) fs::last_write_time(put(name, "{\"half"), old);
  for (const char* name : kept) put(name, "x");
  // These three are made old as well, so that only their names can save them. The file ending in
  // young1 keeps its present time and is saved by its age alone.
  for (const char* name : {".other.json.tmp-Ab12Cd", "openclaw.json.tmp-Ab12Cd", ".openclaw.json.tmp-"}) {
    fs::last_write_time(dir_ / name, old);
  }

  commands::reset_guardian_for_tests();
  // The files are checked straight after these calls, so the clean-up has to be finished by then
  // and must not be left to a later moment.
  commands::start_backend_guardian_with({}, [](dispatch::AppHandle) {});
  commands::reset_guardian_for_tests();

  for (const char* name : stale) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_EQ(slurp(config_), "{}");
}
