// The default configuration, the model vision patch and the installation check.
#include "commands/config/store.hpp"
#include "tests/unit/config/config_fixture.hpp"
#include "tests/unit/support/program_child.hpp"

namespace {
using namespace config_testing;
using testing_support::ScopedEnv;

// A token is exactly 64 characters out of 0-9 and a-f, so an upper-case digit fails. The is_string
// check has to stand first: get<std::string> throws on a value of another type.
bool is_token(const json& v) {
  return v.is_string() && v.get<std::string>().size() == 64 &&
         v.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The created file with its token replaced, for comparing the rest byte for byte.
std::string without_token(std::string text, const std::string& token) {
  // Only the first occurrence is replaced. A token that does not occur leaves the text as it is,
  // and the comparison with kDefaultDocument then fails and shows both texts.
  auto at = text.find(token);
  if (at != std::string::npos) text.replace(at, token.size(), "<token>");
  return text;
}

// The exact bytes expected from init: two-space indent, keys sorted at each level, no newline
// after the last brace. The "<token>" entry is what without_token puts in place of the random
// value. The lastTouchedVersion string equals the chinese recommendation expected in
// version_policy_test.cpp, so the two literals have to change together.
const char* const kDefaultDocument =
    "{\n"
    "  \"$schema\": \"https://openclaw.ai/schema/config.json\",\n"
    "  \"gateway\": {\n"
    "    \"auth\": {\n"
    "      \"mode\": \"token\",\n"
    "      \"token\": \"<token>\"\n"
    "    },\n"
    "    \"controlUi\": {\n"
    "      \"allowInsecureAuth\": true,\n"
    "      \"allowedOrigins\": [\n"
    "        \"tavlin://localhost\",\n"
    "        \"https://tavlin.localhost\",\n"
    "        \"http://tavlin.localhost\",\n"
    "        \"http://localhost:1420\",\n"
    "        \"http://127.0.0.1:1420\",\n"
    "        \"http://127.0.0.1:18789\",\n"
    "        \"http://localhost:18789\"\n"
    "      ]\n"
    "    },\n"
    "    \"mode\": \"local\",\n"
    "    \"port\": 18789\n"
    "  },\n"
    "  \"meta\": {\n"
    "    \"lastTouchedVersion\": \"2026.4.12-zh.1\"\n"
    "  },\n"
    "  \"models\": {\n"
    "    \"providers\": {}\n"
    "  },\n"
    "  \"tools\": {\n"
    "    \"profile\": \"full\",\n"
    "    \"sessions\": {\n"
    "      \"visibility\": \"all\"\n"
    "    }\n"
    "  }\n"
    "}";

class ConfigDefaults : public OpenclawDirTest {};

TEST_F(ConfigDefaults, InitWritesThePrivateDefaultDocumentOnce) {
  ordered_json first = ok("init_openclaw_config");
  // Comparing the dump rather than single members also pins the order of the keys in the reply.
  EXPECT_EQ(first.dump(), R"({"created":true,"message":"配置文件已创建"})");
  const std::string text = slurp(config_);
  const json token = json::parse(text)["gateway"]["auth"]["token"];
  // This must stop the test on failure, because the next line takes the token out as a string and
  // would throw on another type.
  ASSERT_TRUE(is_token(token)) << token;
  EXPECT_EQ(without_token(text, token.get<std::string>()), kDefaultDocument);
  EXPECT_EQ(mode_of(config_), 0600u);

  // The second call finds the file and must not touch it. Comparing the whole text also proves
  // that the token was not drawn again.
  EXPECT_EQ(ok("init_openclaw_config").dump(), R"({"created":false,"message":"配置文件已存在"})");
  EXPECT_EQ(slurp(config_), text);

  // With the file gone, init creates it anew, which is the only way here to get a second token to
  // compare with the first.
  fs::remove(config_);
  ok("init_openclaw_config");
  const json second = json::parse(slurp(config_))["gateway"]["auth"]["token"];
  EXPECT_TRUE(is_token(second));
  EXPECT_NE(second, token) << "a fresh token for every file";
}

TEST_F(ConfigDefaults, InitLeavesAnyExistingEntryAlone) {
  // A damaged document and a file of zero bytes both count as existing. Init decides by the
  // presence of the entry, not by its content, so nothing a user left there is overwritten.
  for (const std::string bytes : {"{", ""}) {
    put("openclaw.json", bytes);
    EXPECT_EQ(ok("init_openclaw_config")["created"], false);
    EXPECT_EQ(slurp(config_), bytes);
  }
  // Even a directory under the file's name blocks creation and is reported as existing, not as an
  // error.
  fs::remove(config_);
  fs::create_directory(config_);
  EXPECT_EQ(ok("init_openclaw_config")["created"], false);
}

TEST_F(ConfigDefaults, InitCreatesTheDirectoryAndItsParents) {
  const fs::path home = env_.home.path() / "a" / "b";
  // Neither a nor b exists yet, so init has to create three levels: a, b and .openclaw. The
  // directory caches are reset after HOME changes so that the path is worked out from the new
  // value.
  ScopedEnv h("HOME", home.string());
  commands::reset_dir_caches_for_tests();
  EXPECT_EQ(ok("init_openclaw_config")["created"], true);
  EXPECT_TRUE(fs::is_regular_file(home / ".openclaw" / "openclaw.json"));
  // Reset once more, so that later tests do not go on with a path below this temporary home.
  commands::reset_dir_caches_for_tests();
}

TEST_F(ConfigDefaults, InitIntoAPlaceThatIsNotADirectoryFails) {
  // A regular file now has the directory's name, so the directory can neither be created nor
  // written into. Only the prefix is compared: rfind with position 0 matches at the start of the
  // text or not at all.
  fs::remove_all(dir_);
  env_.home.write(".openclaw", "a file");
  const std::string err = error("init_openclaw_config");
  EXPECT_EQ(err.rfind("写入失败: ", 0), 0u) << err;
}

TEST(ConfigDefaultDocument, WithoutARecommendationTheVersionIsTheFallback) {
  // The function gets both inputs as arguments, so this test needs no fixture directory. A given
  // version is taken over unchanged, as "9.9.9" shows.
  const json doc = commands::default_openclaw_config(std::nullopt, "t");
  EXPECT_EQ(doc["meta"]["lastTouchedVersion"], "2026.1.1");
  EXPECT_EQ(commands::default_openclaw_config("9.9.9", "t")["meta"]["lastTouchedVersion"], "9.9.9");
}

// ---- model vision patch -------------------------------------------------------------------------

TEST_F(ConfigDefaults, VisionPatchAddsInputWhereNoneIsDeclared) {
  // Only a1, a3 and b2 qualify: objects in a model list without an input key. The list of a2 stays
  // as declared, the null of b1 counts as declared too, and the string "plain", provider c and the
  // non-list models of d are passed over.
  const std::string original = R"({"models": {"providers": {
      "a": {"models": [{"id": "a1"}, {"id": "a2", "input": ["text"]}, {"id": "a3", "latency": 3}, "plain"]},
      "b": {"models": [{"id": "b1", "input": null}, {"id": "b2"}]},
      "c": "not an object",
      "d": {"models": {"id": "not a list"}}}}, "z": 1})";
  put("openclaw.json", original);
  EXPECT_EQ(ok("patch_model_vision"), true);
  const json expected = json::parse(R"({"models": {"providers": {
      "a": {"models": [{"id": "a1", "input": ["text", "image"]}, {"id": "a2", "input": ["text"]},
                       {"id": "a3", "latency": 3, "input": ["text", "image"]}, "plain"]},
      "b": {"models": [{"id": "b1", "input": null}, {"id": "b2", "input": ["text", "image"]}]},
      "c": "not an object",
      "d": {"models": {"id": "not a list"}}}}, "z": 1})");
  EXPECT_EQ(slurp(config_), core::canonical_json(expected)) << "interface fields stay; whole file canonical";
  // The backup holds the bytes from before the patch, with their own line breaks and key order.
  EXPECT_EQ(slurp(bak_), original);
  EXPECT_EQ(ok("patch_model_vision"), false) << "nothing left to do";
}

TEST_F(ConfigDefaults, VisionPatchWithNothingToDoWritesNothing) {
  // These texts are not in canonical layout, so a rewrite would show in the byte comparison even
  // if the values stayed equal. A document whose top level is a list is not an error either, just
  // nothing to patch.
  for (const std::string doc : {R"({"models": {"providers": {"a": {"models": [{"id": "x", "input": ["text"]}]}}}})",
                                R"({"models": {"providers": {}}})", R"({"gateway": {}})", "[]"}) {
    SCOPED_TRACE(doc);
    put("openclaw.json", doc);
    EXPECT_EQ(ok("patch_model_vision"), false);
    EXPECT_EQ(slurp(config_), doc);
    EXPECT_FALSE(fs::exists(bak_));
  }
}

TEST_F(ConfigDefaults, VisionPatchReadsStrictly) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::string prefix;
  } cases[] = {
      {"missing", std::nullopt, "读取配置失败: No such file or directory (os error 2)"},
      {"invalid UTF-8", "{\"a\": \"\xFF\"}", "读取配置失败: "},
      {"byte-order mark", "\xEF\xBB\xBF{}", "解析 JSON 失败: "},
      {"not JSON", "{", "解析 JSON 失败: parse error at line 1, column 2"},
  };
  // A valid backup with a patchable model lies beside the file in each case. If the command fell
  // back to it, the call would succeed or the main file would change, and the checks below would
  // fail.
  put("openclaw.json.bak", R"({"models": {"providers": {"a": {"models": [{"id": "x"}]}}}})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(config_);
    // The missing case leaves the file removed, so the error comes from opening it and not from
    // parsing.
    if (c.file) put("openclaw.json", *c.file);
    const std::string err = error("patch_model_vision");
    EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
    if (c.file) {
      EXPECT_EQ(slurp(config_), *c.file) << "no recovery here";
    }
  }
}

// ---- installation check -------------------------------------------------------------------------

TEST_F(ConfigDefaults, InstallationCheckReportsTheFileAndTheDirectory) {
  const std::string dir = dir_.string();
  EXPECT_EQ(ok("check_installation").dump(), ordered_json({{"installed", false}, {"path", dir}}).dump());
  // The file is not parsed here, so content that is not JSON still counts as installed.
  put("openclaw.json", "not even JSON");
  EXPECT_EQ(ok("check_installation").dump(), ordered_json({{"installed", true}, {"path", dir}}).dump());
  fs::remove(config_);
  fs::create_directory(config_);
  EXPECT_EQ(ok("check_installation")["installed"], true);
}

// ---- through the headless door --------------------------------------------------------------------

TEST(ConfigHeadlessDoor, InitOnAnEmptyDirectoryWritesTheDefaultOnce) {
  // The child process gets a home and a configuration directory of its own through its
  // environment, both made before it starts. It shares nothing with the directory of the other
  // tests.
  testing_support::TempDir tmp;
  fs::create_directories(tmp.path() / "home");
  fs::create_directories(tmp.path() / "oc");
  testing_support::ServedProgram program(
      {"HOME=" + (tmp.path() / "home").string(), "OPENCLAW_DIR=" + (tmp.path() / "oc").string()});
  const fs::path file = tmp.path() / "oc" / "openclaw.json";

  auto first = program.call("init_openclaw_config");
  // An empty reply means that the call itself failed, so it has to be ruled out before the status
  // is read through it.
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(first->body, R"({"created":true,"message":"配置文件已创建"})");
  const std::string text = slurp(file);
  const json token = json::parse(text)["gateway"]["auth"]["token"];
  ASSERT_TRUE(is_token(token)) << text;
  EXPECT_EQ(without_token(text, token.get<std::string>()), kDefaultDocument);

  auto second = program.call("init_openclaw_config");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, R"({"created":false,"message":"配置文件已存在"})");
  EXPECT_EQ(slurp(file), text);

  // Parsed values are compared here, not bytes, since the reply body need not have the layout of
  // the file.
  auto read = program.call("read_openclaw_config");
  ASSERT_TRUE(read);
  EXPECT_EQ(json::parse(read->body), json::parse(text));
}

}  // namespace
