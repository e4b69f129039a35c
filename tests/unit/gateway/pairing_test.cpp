// Device pairing: the allowed origins in openclaw.json, the device's entry in the gateway's
// paired-device store, the withdrawal of its pending requests, and the status check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <variant>

#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/json_file.hpp"
#include "tests/unit/config/config_fixture.hpp"

namespace {
namespace fs = std::filesystem;
using config_testing::mode_of;
using config_testing::slurp;

// The RFC 8032 test-1 identity (its seed, public key and their digest).
constexpr const char* kDeviceId = "21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9";
constexpr const char* kPublicKey = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
constexpr const char* kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

const json kScopes = {"operator.admin", "operator.approvals", "operator.pairing", "operator.read", "operator.write"};

// Joins the two lists in order. The head takes JSON values of whatever type, the tail takes text.
// Order matters to the tests because JSON arrays compare item by item.
json origins(std::initializer_list<json> head, std::initializer_list<const char*> tail) {
  json list = json::array();
  for (const auto& v : head) list.push_back(v);
  for (const char* v : tail) list.push_back(v);
  return list;
}
// The braces at the call decide the type: with_origins({"*"}) stores an array with one item, while
// with_origins("*") stores a text, which is the case of a list that is not an array.
json with_origins(const json& list) { return {{"gateway", {{"controlUi", {{"allowedOrigins", list}}}}}}; }

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The helpers are public because the arrange functions of the store failure test reach them
// through a Pairing&. Inside a derived test class, protected members cannot be used through a
// reference to the base.
class Pairing : public config_testing::OpenclawDirTest {
 public:
  using OpenclawDirTest::put;
  const fs::path& dir() const { return dir_; }
  // Fixes the identity, so a test can write store entries under a known id before pairing. Tests
  // that skip this let pairing make an identity and read its id back from the key file.
  void write_key() {
    put("brisvonta-device-key.json",
        json{{"deviceId", kDeviceId}, {"publicKey", kPublicKey}, {"secretKey", kSeedHex}}.dump());
  }
  fs::path key_file() const { return dir_ / "brisvonta-device-key.json"; }
  fs::path paired() const { return dir_ / "devices/paired.json"; }
  fs::path pending() const { return dir_ / "devices/pending.json"; }
  // Comparing parsed values ignores the layout; where the exact bytes matter, the tests compare
  // slurp's text instead.
  static json read(const fs::path& p) { return json::parse(slurp(p)); }
  // An answer that is not text is dumped rather than thrown on, so a wrong type shows up as a
  // readable mismatch.
  std::string pair() {
    const auto v = ok("auto_pair_device");
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
  // An entry of our device as another writer (an older panel, the gateway) may have left it.
  json foreign_entry(const char* platform, const char* family) const {
    // The token, the display name and the two fixed times are there to be lost: a rewrite that
    // rebuilt the entry instead of editing it would change them, and the comparison would fail.
    return {{"deviceId", kDeviceId},
            {"publicKey", kPublicKey},
            {"platform", platform},
            {"deviceFamily", family},
            {"clientId", "openclaw-control-ui"},
            {"clientMode", "ui"},
            {"role", "operator"},
            {"roles", {"operator"}},
            {"scopes", kScopes},
            {"approvedScopes", kScopes},
            {"tokens", {{"operator", {{"token", "dev-token"}}}}},
            {"createdAtMs", 1700000000000},
            {"approvedAtMs", 1700000000001},
            {"displayName", "old panel"}};
  }
};

// ---- allowed origins -----------------------------------------------------------------------------

TEST_F(Pairing, OriginsAreMergedIntoWhateverTheConfigurationHolds) {
  struct Case {
    const char* name;
    json before;
    json after;
  };
  const std::vector<Case> cases = {
      {"the default wildcard stays first", with_origins({"*"}),
       with_origins(origins({"*"}, {"tavlin://localhost", "https://tavlin.localhost", "http://tavlin.localhost",
                                    "http://localhost:1420", "http://127.0.0.1:1420"}))},
      {"non-text items go, present origins keep their place, missing ones follow in order",
       with_origins({7, "http://127.0.0.1:1420", "tavlin://localhost"}),
       with_origins(origins({"http://127.0.0.1:1420", "tavlin://localhost"},
                            {"https://tavlin.localhost", "http://tavlin.localhost", "http://localhost:1420"}))},
      {"a list that is not an array starts afresh", with_origins("*"),
       with_origins(origins({}, {"tavlin://localhost", "https://tavlin.localhost", "http://tavlin.localhost",
                                 "http://localhost:1420", "http://127.0.0.1:1420"}))},
      {"no gateway section: created, other settings kept",
       {{"agents", {{"defaults", {{"workspace", "/w"}}}}}},
       {{"agents", {{"defaults", {{"workspace", "/w"}}}}},
        {"gateway",
         {{"controlUi",
           {{"allowedOrigins",
             {"tavlin://localhost", "https://tavlin.localhost", "http://tavlin.localhost", "http://localhost:1420",
              "http://127.0.0.1:1420"}}}}}}}},
      {"a gateway that is text is left as it is", {{"gateway", "off"}, {"x", 1}}, {{"gateway", "off"}, {"x", 1}}},
      {"a controlUi that is not an object is left as it is",
       {{"gateway", {{"controlUi", 5}}}},
       {{"gateway", {{"controlUi", 5}}}}},
      {"a top level that is not an object is written back as read", json::array({1, 2}), json::array({1, 2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("openclaw.json", c.before.dump());
    EXPECT_EQ(pair(), "设备配对成功");  // the device entry is made whatever stage A found
    EXPECT_EQ(read(config_), c.after);
    EXPECT_EQ(slurp(config_), core::canonical_json(c.after)) << "written whole, in the canonical form";
    // Without its store the device counts as new again, so the next case also gets the
    // first-pairing text. The key file stays, and with it the identity.
    fs::remove(paired());
  }
}

TEST_F(Pairing, SecondCallAddsNothingButWritesTheFileAgain) {
  put("openclaw.json", with_origins({"*"}).dump());
  // Takes the list from the wildcard alone to six entries; the second call then finds the five
  // added origins present.
  pair();
  const json once = read(config_);
  // Compact on disk: the rewrite shows as the canonical layout coming back.
  put("openclaw.json", once.dump());
  EXPECT_EQ(pair(), "设备已配对");
  EXPECT_EQ(read(config_), once);
  EXPECT_EQ(slurp(config_), core::canonical_json(once));
}

TEST_F(Pairing, TheDefaultConfigurationAlreadyListsEveryOriginPairingAdds) {
  ok("init_openclaw_config");
  // Seven origins: the five that pairing looks for and two on port 18789. The later comparison
  // covers their order as well, so a reshuffled list would fail too.
  const json before = read(config_)["gateway"]["controlUi"]["allowedOrigins"];
  EXPECT_EQ(before, origins({}, {"tavlin://localhost", "https://tavlin.localhost", "http://tavlin.localhost",
                                 "http://localhost:1420", "http://127.0.0.1:1420", "http://127.0.0.1:18789",
                                 "http://localhost:18789"}));
  EXPECT_EQ(pair(), "设备配对成功");
  EXPECT_EQ(read(config_)["gateway"]["controlUi"]["allowedOrigins"], before) << "nothing added, no wildcard";
}

TEST_F(Pairing, ConfigurationThatCannotBeReadIsLeftAloneAndTheDeviceIsStillPaired) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no file
  };
  // A missing file and a file of zero bytes are separate cases, which is why the bytes are
  // optional: the first must not be created, the second must stay empty.
  for (const auto& c : std::vector<Case>{{"no file", std::nullopt},
                                         {"not JSON", std::string("{\"gateway\": ")},
                                         {"empty", std::string()},
                                         {"not UTF-8", std::string("{\"gateway\":\"\xff\"}")}}) {
    SCOPED_TRACE(c.name);
    // A good backup beside it must not be taken for the damaged file either.
    put("openclaw.json.bak", with_origins({"*"}).dump());
    if (c.bytes) put("openclaw.json", *c.bytes);
    EXPECT_EQ(pair(), "设备配对成功");
    if (c.bytes) {
      EXPECT_EQ(slurp(config_), *c.bytes);
    } else {
      EXPECT_FALSE(fs::exists(config_));
    }
    // No key was written beforehand, so the id comes from the key file that this pairing made.
    EXPECT_TRUE(read(paired()).contains(read(key_file())["deviceId"].get<std::string>()));
    // The key, the store and the backup all go. A store left over would make the next case report
    // a device that is already paired.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

// ---- the paired-device entry ---------------------------------------------------------------------

TEST_F(Pairing, FirstPairingCreatesTheStoreWithExactlyTheDeviceEntry) {
  // Both readings use the wall clock in milliseconds, the unit of createdAtMs, so the entry's time
  // must fall between them, ends included.
  const std::int64_t before = now_ms();
  EXPECT_EQ(pair(), "设备配对成功");
  const std::int64_t after = now_ms();

  ASSERT_TRUE(fs::exists(key_file())) << "the identity is made when there is none";
  const json key = read(key_file());
  const json store = read(paired());
  ASSERT_EQ(store.size(), 1u);
  json entry = store.at(key["deviceId"].get<std::string>());
  const std::int64_t created = entry["createdAtMs"].get<std::int64_t>();
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  EXPECT_EQ(entry["approvedAtMs"], created);
  // The times differ from run to run. With them taken out, the rest can be compared as a whole,
  // which also catches an extra field.
  entry.erase("createdAtMs");
  entry.erase("approvedAtMs");
  EXPECT_EQ(entry, (json{{"deviceId", key["deviceId"]},
                         {"publicKey", key["publicKey"]},
                         {"platform", "macos"},
                         {"deviceFamily", "desktop"},
                         {"clientId", "openclaw-control-ui"},
                         {"clientMode", "ui"},
                         {"role", "operator"},
                         {"roles", {"operator"}},
                         {"scopes", kScopes},
                         {"approvedScopes", kScopes},
                         {"tokens", json::object()}}));
  EXPECT_EQ(slurp(paired()), core::canonical_json(store));
  EXPECT_EQ(mode_of(paired()), 0600u) << "the gateway keeps device tokens in it";
}

TEST_F(Pairing, PresentEntryIsLeftUntouched) {
  write_key();
  const json other = {{"deviceId", "other"}, {"platform", "linux"}};
  // Platform and device family are both right already, so pairing has nothing to correct and no
  // reason to write.
  const json store = {{kDeviceId, foreign_entry("macos", "desktop")}, {"other", other}};
  // Compact on disk, so that any rewrite would show.
  put("devices/paired.json", store.dump());
  EXPECT_EQ(pair(), "设备已配对");
  EXPECT_EQ(slurp(paired()), store.dump());
}

TEST_F(Pairing, PlatformFieldsAreCorrectedAndNothingElse) {
  struct Case {
    const char* name;
    json entry;
  };
  // The "x" is a filler that is removed here and replaced by a number in the next entry.
  json no_platform = foreign_entry("x", "desktop");
  no_platform.erase("platform");
  json numeric = foreign_entry("x", "desktop");
  numeric["platform"] = 1;
  for (const auto& c : std::vector<Case>{{"darwin", foreign_entry("darwin", "desktop")},
                                         {"no platform", no_platform},
                                         {"platform not text", numeric},
                                         {"right platform, other device family", foreign_entry("macos", "mobile")}}) {
    SCOPED_TRACE(c.name);
    write_key();
    const json other = {{"deviceId", "other"}, {"platform", "linux"}};
    put("devices/paired.json", json{{kDeviceId, c.entry}, {"other", other}}.dump());

    EXPECT_EQ(pair(), "设备已配对（已修正平台字段）");
    // The fourth case has the right platform and still gets this text, so a wrong device family
    // alone is enough for a correction.
    json expected = c.entry;
    expected["platform"] = "macos";
    expected["deviceFamily"] = "desktop";
    EXPECT_EQ(read(paired()), (json{{kDeviceId, expected}, {"other", other}}));
    // The correction is stored, so a second call finds nothing left to mend and gives the plain
    // text.
    EXPECT_EQ(pair(), "设备已配对");
  }
}

TEST_F(Pairing, EntryThatIsNotAnObjectIsReplacedByAFreshOne) {
  write_key();
  // Under the right id there is a text where an object belongs. It cannot be corrected field by
  // field, so the result is that of a first pairing.
  put("devices/paired.json", json{{kDeviceId, "broken"}}.dump());
  EXPECT_EQ(pair(), "设备配对成功");
  EXPECT_EQ(read(paired())[kDeviceId]["publicKey"], kPublicKey);
}

TEST_F(Pairing, NullStoreCountsAsEmpty) {
  write_key();
  put("devices/paired.json", "null");
  EXPECT_EQ(pair(), "设备配对成功");
  EXPECT_EQ(read(paired()).size(), 1u);
}

TEST_F(Pairing, StoreFailuresNameTheStepAndLeaveTheStoreAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Pairing&)> arrange;
    std::string error_prefix;
    std::optional<std::string> store_bytes;  // what paired.json must still hold
  };
  // The last three cases fail outside the store's contents. A directory in place of paired.json
  // makes the read fail, a link whose target has no parent keeps the devices directory from being
  // made, and a cut-off key file stops pairing before it has an identity.
  const std::vector<Case> cases = {
      {"store is not JSON", [](Pairing& t) { t.put("devices/paired.json", "{\"a\": "); },
       "解析 paired.json 失败: ", "{\"a\": "},
      {"store is a list", [](Pairing& t) { t.put("devices/paired.json", "[1]"); },
       "解析 paired.json 失败: 顶层不是 JSON 对象", "[1]"},
      {"store is not UTF-8", [](Pairing& t) { t.put("devices/paired.json", "{\"\xfe\":1}"); },
       "读取 paired.json 失败: stream did not contain valid UTF-8", "{\"\xfe\":1}"},
      {"store cannot be read", [](Pairing& t) { fs::create_directories(t.paired()); },
       "读取 paired.json 失败: Is a directory", std::nullopt},
      {"devices cannot be made",
       [](Pairing& t) { fs::create_symlink(t.dir() / "missing/devices", t.dir() / "devices"); },
       "创建 devices 目录失败: ", std::nullopt},
      {"key file cannot be used", [](Pairing& t) { t.put("brisvonta-device-key.json", "{"); },
       "解析设备密钥失败: ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("openclaw.json", with_origins({"*"}).dump());
    // The name is a char pointer, so one side is made a std::string to compare text instead of
    // addresses. The key case writes its own broken key file instead.
    if (c.name != std::string("key file cannot be used")) write_key();
    c.arrange(*this);

    const std::string text = error("auto_pair_device");
    EXPECT_TRUE(text.starts_with(c.error_prefix)) << text;
    EXPECT_GT(text.size(), std::string("读取 paired.json 失败: ").size()) << "carries its cause";
    if (c.store_bytes) {
      EXPECT_EQ(slurp(paired()), *c.store_bytes);
    }
    // The origins are repaired first, whatever happens to the device entry.
    EXPECT_EQ(read(config_)["gateway"]["controlUi"]["allowedOrigins"].size(), 6u);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

// ---- pending requests ----------------------------------------------------------------------------

TEST_F(Pairing, TheDevicesPendingRequestsAreWithdrawnOthersStay) {
  // The two platforms take different paths: "darwin" gets its entry corrected, "macos" leaves the
  // entry as it is. The requests have to be withdrawn on both.
  for (const char* platform : {"darwin", "macos"}) {
    SCOPED_TRACE(platform);
    write_key();
    put("devices/paired.json", json{{kDeviceId, foreign_entry(platform, "desktop")}}.dump());
    const json theirs = {{"requestId", "r3"}, {"deviceId", "other"}, {"silent", false}};
    // r1 and r2 differ in their silent flag and both go, so the device id decides. r3 belongs to
    // another device and must come through unchanged.
    put("devices/pending.json", json{{"r1", {{"requestId", "r1"}, {"deviceId", kDeviceId}, {"silent", false}}},
                                     {"r2", {{"requestId", "r2"}, {"deviceId", kDeviceId}, {"silent", true}}},
                                     {"r3", theirs}}
                                    .dump());
    pair();
    EXPECT_EQ(read(pending()), (json{{"r3", theirs}}));
  }
}

TEST_F(Pairing, PendingStoreItCannotUseIsLeftAlone) {
  // One text is cut off and does not parse; the other parses but is a list, not an object keyed by
  // request. Neither may fail the pairing.
  for (const std::string bytes : {"{\"r1\": ", "[{\"deviceId\":\"21fe\"}]"}) {
    write_key();
    put("devices/pending.json", bytes);
    EXPECT_EQ(pair(), "设备配对成功");
    EXPECT_EQ(slurp(pending()), bytes);
    // Removes the paired store together with the pending one, so the next round is a first pairing
    // again.
    fs::remove_all(dir_ / "devices");
  }
}

// ---- status ----------------------------------------------------------------------------------------

TEST_F(Pairing, StatusAnswersFromTheKeyFileAndTheStore) {
  struct Case {
    const char* name;
    std::optional<std::string> key;            // nothing: no key file
    std::optional<std::string> store;          // nothing: no paired.json
    // The type held here picks the check: a bool expects the command to succeed with that answer,
    // a text expects it to fail with a message that starts so.
    std::variant<bool, std::string> expected;  // the answer, or the start of the failure text
  };
  const std::string key = json{{"deviceId", kDeviceId}}.dump();
  // The key file is looked at first: without one the answer is false even though the store lists
  // the device. The store entries carry no fields, so the presence of the id alone decides. A
  // store that is a list holds no keys and counts as not paired, while one that does not parse is
  // an error.
  const std::vector<Case> cases = {
      {"no key file", std::nullopt, json{{kDeviceId, {}}}.dump(), false},
      {"no store", key, std::nullopt, false},
      {"device in the store", key, json{{kDeviceId, {}}, {"b", {}}}.dump(), true},
      {"device not in the store", key, json{{"b", {}}}.dump(), false},
      {"store that is a list", key, json::array({kDeviceId}).dump(), false},
      {"store not JSON", key, std::string("{"), std::string("解析 paired.json 失败: ")},
      {"key file not JSON", std::string("{"), std::nullopt, std::string("解析设备密钥失败: ")},
      {"key file without an id", json{{"publicKey", kPublicKey}}.dump(), std::nullopt, std::string("设备 ID 不存在")},
      {"id that is not text", json{{"deviceId", 7}}.dump(), std::nullopt, std::string("设备 ID 不存在")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (c.key) put("brisvonta-device-key.json", *c.key);
    if (c.store) put("devices/paired.json", *c.store);
    if (const bool* answer = std::get_if<bool>(&c.expected)) {
      EXPECT_EQ(ok("check_pairing_status"), *answer);
    } else {
      const std::string text = error("check_pairing_status");
      EXPECT_TRUE(text.starts_with(std::get<std::string>(c.expected))) << text;
    }
    EXPECT_EQ(fs::exists(key_file()), c.key.has_value()) << "the status check makes no identity";
  }
}

TEST_F(Pairing, StatusFollowsPairing) {
  // Asking for a connect frame does not pair the device: the status stays false until
  // auto_pair_device has run.
  ok("create_connect_frame", {{"nonce", "n"}, {"gatewayToken", "t"}});
  EXPECT_EQ(ok("check_pairing_status"), false);
  pair();
  EXPECT_EQ(ok("check_pairing_status"), true);
}

}  // namespace
