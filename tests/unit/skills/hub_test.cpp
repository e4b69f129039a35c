// The skill hub client through the dispatcher, against a loopback hub that records every request:
// the process-wide index cache, strict reading of the hub's documents, search, and installs with
// their download fallback and zip unpacking.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "commands/skills/hub.hpp"
#include "core/limits.hpp"
#include "tests/unit/skills/skills_env.hpp"
#include "tests/unit/skills/zip_fixture.hpp"

namespace {
namespace fs = std::filesystem;
using skills_testing::SkillsEnv;
using vovorozo_testing::make_zip;
using vovorozo_testing::ZipEntry;

// Lists everything below `dir` as relative paths, directories with a trailing slash. Sorting is
// needed because directory iteration has no fixed order. For a missing directory the iterator
// starts at its end, so the result is empty, the same as for an empty one.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    out.push_back(fs::relative(it->path(), dir).string() + (it->is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The names directly inside `dir` (left-over staging directories would show here).
std::vector<std::string> children(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; it != end; it.increment(ec)) out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A file that cannot be opened reads as "", so a check against non-empty content also proves that
// the file exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A hub whose answers the test sets per request target ("/skills.json", "/skills/x.zip", ...);
// anything else is 404. Records each request target as sent.
class FakeHub {
 public:
  // Returning Handled ends the request before the server's own routing, so the map alone decides
  // the answers, whatever the method or path.
  FakeHub() {
    srv_.server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Requests arrive on the server's threads while the test changes answers and reads targets,
      // so both containers are touched only under this lock.
      std::lock_guard<std::mutex> lock(mu_);
      // The raw target keeps the query and the percent escapes, which lets tests check the
      // encoding. The lookup below uses the decoded path without the query, so an answer set for
      // "/api/v1/search" serves every search.
      targets_.push_back(req.target);
      auto it = answers_.find(req.path);
      if (it == answers_.end()) {
        res.status = 404;
      } else {
        res.status = it->second.first;
        res.set_content(it->second.second, "application/octet-stream");
      }
      return httplib::Server::HandlerResponse::Handled;
    });
    srv_.start();
  }
  // Replaces any earlier answer for the path, so a test can change what the hub serves between two
  // calls.
  void answer(const std::string& path, int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[path] = {status, std::move(body)};
  }
  std::vector<std::string> targets() const {
    std::lock_guard<std::mutex> lock(mu_);
    return targets_;
  }
  void forget() {
    std::lock_guard<std::mutex> lock(mu_);
    targets_.clear();
  }
  int port() const { return srv_.port(); }

 private:
  testing_support::LocalServer srv_;
  mutable std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<std::string> targets_;
};

// At namespace scope because the clock lambda captures nothing, and atomic so that the clock may
// be read on another thread while a test moves it.
std::atomic<std::int64_t> g_offset_ms{0};

// Points the hub client's process-wide settings at a fake hub made for each test, and undoes the
// clock and the cache afterwards.
class VovorOzo : public testing_support::CommandTest<json> {
 protected:
  VovorOzo() {
    // hub_ is a member, so it is already listening when this body runs and its port is known.
    std::string base = "http://127.0.0.1:" + std::to_string(hub_.port());
    commands::vovorozo::set_bases_for_tests(base, base + "/api/v1");
    // The cache outlives a test. Without this, a test could be served the index of an earlier one
    // and never reach its own hub.
    commands::vovorozo::reset_index_cache_for_tests();
    g_offset_ms = 0;
    // The clock stands still at one hour plus the offset, so the cache ages only when a test
    // changes g_offset_ms and no test has to wait.
    commands::vovorozo::set_clock_for_tests(
        [] { return std::chrono::steady_clock::time_point() + std::chrono::hours(1) + std::chrono::milliseconds(g_offset_ms.load()); });
  }
  ~VovorOzo() override {
    commands::vovorozo::set_clock_for_tests(nullptr);
    commands::vovorozo::reset_index_cache_for_tests();
  }
  std::string install_error(const std::string& slug) { return error_async("vovorozo_install", {{"slug", slug}}); }

  SkillsEnv env_;
  FakeHub hub_;
};

// One item with several things to cope with: the camel-case displayName, an unknown key (extra),
// an explicit null (stars) and many keys left out.
const std::string kIndex = R"({"skills":[{"slug":"weather","displayName":"Weather","downloads":12,"extra":{"x":1},"tags":["a"],"stars":null}]})";

TEST_F(VovorOzo, IndexIsServedFromTheCacheUntilItIsTenMinutesOld) {
  hub_.answer("/skills.json", 200, kIndex);
  const json first = ok_async("vovorozo_index");
  ASSERT_EQ(first.size(), 1u);
  // The hub now serves something different, so a fetch made too early would show in the result as
  // well as in the request count.
  hub_.answer("/skills.json", 200, R"({"skills":[]})");

  // 100 ms short of ten minutes (600,000 ms): still the first answer, and still one request.
  g_offset_ms = 599'900;
  EXPECT_EQ(ok_async("vovorozo_index"), first);
  EXPECT_EQ(hub_.targets().size(), 1u);

  // At exactly ten minutes the entry is already too old, so the limit itself is not part of the
  // cached time.
  g_offset_ms = 600'000;
  EXPECT_EQ(ok_async("vovorozo_index"), json::array());
  EXPECT_EQ(hub_.targets(), (std::vector<std::string>{"/skills.json", "/skills.json"}));
}

TEST_F(VovorOzo, ItemsComeBackWithAllTwelveKeysInByteOrder) {
  hub_.answer("/skills.json", 200, kIndex);
  auto r = call_async("vovorozo_index");
  ASSERT_TRUE(r.ok) << r.error;
  // Comparing the dumped text pins the key order as well as the values. Absent keys and the null
  // one both come back as null, displayName becomes display_name, and extra is dropped.
  EXPECT_EQ(r.value.dump(),
            R"([{"author":null,"categories":null,"description":null,"display_name":"Weather","downloads":12,)"
            R"("homepage":null,"name":null,"slug":"weather","stars":null,"summary":null,"tags":["a"],"version":null}])");
}

TEST_F(VovorOzo, FailedFetchesAreNotCached) {
  hub_.answer("/skills.json", 500, "oops");
  EXPECT_EQ(error_async("vovorozo_index"), "拉取技能索引失败: HTTP 500 Internal Server Error");
  // A document without "skills" is no error but an empty list. Three calls make two requests: the
  // failed one and this one.
  hub_.answer("/skills.json", 200, R"({"other":1})");
  EXPECT_EQ(ok_async("vovorozo_index"), json::array());
  EXPECT_EQ(ok_async("vovorozo_index"), json::array());  // the empty list is cached too
  EXPECT_EQ(hub_.targets().size(), 2u);
}

TEST_F(VovorOzo, MalformedDocumentsFailWhole) {
  // Each pair is a document and the cause expected after the common prefix. One bad item spoils
  // the whole index, even beside a good one. display_name and displayName are two spellings of one
  // field, so giving both counts as a duplicate.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"skills":[{"slug":"a"},{"name":"b"}]})", "missing field `slug`"},
      {R"({"skills":[{"slug":"a","slug":"b"}]})", "duplicate field `slug`"},
      {R"({"skills":[{"slug":"a","display_name":"x","displayName":"y"}]})", "duplicate field `display_name`"},
      {R"({"skills":[],"skills":[]})", "duplicate field `skills`"},
      {R"({"skills":[{"slug":"a","downloads":"12"}]})", "invalid type: string \"12\", expected u64"},
      {R"({"skills":[{"slug":"a","downloads":-1}]})", "invalid type: integer `-1`, expected u64"},
      {R"({"skills":[{"slug":"a","stars":1.5}]})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"skills":[{"slug":5}]})", "invalid type: integer `5`, expected a string"},
      {R"({"skills":[{"slug":"a","tags":["x",1]}]})", "invalid type: integer `1`, expected a string"},
      {R"({"skills":{}})", "invalid type: a map, expected a sequence"},
  };
  for (const auto& [body, cause] : cases) {
    // No cache reset is needed between cases: a failed parse is not stored, so each call fetches
    // the new body.
    hub_.answer("/skills.json", 200, body);
    EXPECT_EQ(error_async("vovorozo_index"), "解析技能索引失败: " + cause) << body;
  }
  // Repeated keys that the item does not read, and repeats in nested values, are no fault.
  hub_.answer("/skills.json", 200, R"({"skills":[{"slug":"a","x":1,"x":2,"extra":{"slug":1,"slug":2}}],"v":1,"v":2})");
  EXPECT_EQ(ok_async("vovorozo_index").size(), 1u);
}

TEST_F(VovorOzo, SearchEncodesTheTrimmedQuery) {
  // The query is blank once trimmed, so the answer is an empty list without any request.
  EXPECT_EQ(ok_async("vovorozo_search", {{"query", " \t "}}), json::array());
  EXPECT_TRUE(hub_.targets().empty());

  hub_.answer("/api/v1/search", 200, R"({"results":[{"slug":"pdf"}]})");
  EXPECT_EQ(ok_async("vovorozo_search", {{"query", " pdf tools "}})[0]["slug"], "pdf");
  // The query is escaped byte by byte in UTF-8, three escapes for each Chinese character, while ~
  // . _ - stay as they are. A limit of 0 is sent as given; only an absent one becomes 20.
  ok_async("vovorozo_search", {{"query", "天气?a&b=c~._-"}, {"limit", 0u}});
  EXPECT_EQ(hub_.targets(), (std::vector<std::string>{
                                "/api/v1/search?q=pdf%20tools&limit=20",
                                "/api/v1/search?q=%E5%A4%A9%E6%B0%94%3Fa%26b%3Dc~._-&limit=0"}));

  hub_.answer("/api/v1/search", 200, R"({"other":[]})");
  EXPECT_EQ(ok_async("vovorozo_search", {{"query", "x"}}), json::array());
  hub_.answer("/api/v1/search", 502, "");
  EXPECT_EQ(error_async("vovorozo_search", {{"query", "x"}}), "VovorOzo 搜索失败: HTTP 502 Bad Gateway");
  hub_.answer("/api/v1/search", 200, "{");
  // rfind with position 0 tests for a prefix. The rest of the message is the parser's own wording
  // and is left open.
  EXPECT_EQ(error_async("vovorozo_search", {{"query", "x"}}).rfind("VovorOzo 搜索结果解析失败: ", 0), 0u);
}

TEST_F(VovorOzo, BadSlugsAreRefusedBeforeAnyRequest) {
  EXPECT_EQ(install_error(""), "Skill slug 不能为空");
  // Separators of both kinds, an absolute path and any ".." inside the name are refused, since the
  // slug becomes a directory name under the skills root.
  for (const char* slug : {".", "..", "...", "a..b", "a/b", "a\\b", "/abs"}) {
    EXPECT_EQ(install_error(slug), std::string("无效的 Skill slug: ") + slug);
  }
  EXPECT_TRUE(hub_.targets().empty());
  EXPECT_EQ(tree(env_.custom_root()), std::vector<std::string>{});
}

TEST_F(VovorOzo, DownloadFallsBackToTheApiOnce) {
  const std::string zip = make_zip({{ZipEntry::File, "SKILL.md", "from api"}});
  // No answer is set for the /skills/ path, so the first download gets 404 and the client must
  // turn to the API.
  hub_.answer("/api/v1/download", 200, zip);
  const json r = ok_async("vovorozo_install", {{"slug", "my skill?#%"}});
  // The directory carries the slug as typed; escaping applies only to the request targets checked
  // below.
  const fs::path target = env_.custom_root() / "my skill?#%";
  EXPECT_EQ(r, json({{"success", true}, {"slug", "my skill?#%"}, {"path", target.string()}}));
  EXPECT_EQ(read(target / "SKILL.md"), "from api");
  EXPECT_EQ(hub_.targets(), (std::vector<std::string>{"/skills/my%20skill%3F%23%25.zip",
                                                      "/api/v1/download?slug=my%20skill%3F%23%25"}));

  // Now both sources answer 404, and the install reports the failure.
  hub_.answer("/api/v1/download", 404, "");
  EXPECT_EQ(install_error("gone"), "下载失败: HTTP 404 Not Found");
}

// A directory that holds the whole archive is dropped, so pkg/lib/a.py lands as lib/a.py. With
// files at the top level nothing is stripped, and scripts/run.sh keeps its directory.
TEST_F(VovorOzo, ArchivesUnpackWithTheirTopDirectoryDropped) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::vector<std::string> tree;
  };
  const std::vector<Case> cases = {
      {"one top directory",
       {{ZipEntry::Dir, "pkg/", ""}, {ZipEntry::File, "pkg/SKILL.md", "top"}, {ZipEntry::File, "pkg/lib/a.py", "a"}},
       {"SKILL.md", "lib/", "lib/a.py"}},
      {"no prefix", {{ZipEntry::File, "SKILL.md", "top"}, {ZipEntry::File, "scripts/run.sh", "r"}},
       {"SKILL.md", "scripts/", "scripts/run.sh"}},
      {"only SKILL.md", {{ZipEntry::File, "SKILL.md", "top"}}, {"SKILL.md"}},
      {"climbing and absolute names",
       {{ZipEntry::File, "SKILL.md", "top"}, {ZipEntry::File, "x/../../evil", "e"}, {ZipEntry::File, "/etc/evil", "e"}},
       {"SKILL.md"}},
      {"a link", {{ZipEntry::File, "SKILL.md", "top"}, {ZipEntry::Link, "ln", "/etc/passwd"}}, {"SKILL.md", "ln"}},
  };
  // Every case installs under the same slug, so each also replaces the one before: a leftover such
  // as scripts/ from the second case would show in the next listing.
  for (const Case& c : cases) {
    hub_.answer("/skills/s.zip", 200, make_zip(c.entries));
    ok_async("vovorozo_install", {{"slug", "s"}});
    const fs::path target = env_.custom_root() / "s";
    // Names that climb or are absolute are passed over, not treated as errors: the install
    // succeeds with the remaining entries.
    EXPECT_EQ(tree(target), c.tree) << c.what;
    EXPECT_EQ(read(target / "SKILL.md"), "top") << c.what;
    // Below s, the name x/../../evil would resolve to a neighbour of s, which would show here too.
    EXPECT_EQ(children(env_.custom_root()), std::vector<std::string>{"s"}) << c.what;
  }
  // The link case runs last, so its files are still in place. symlink_status does not follow
  // links, which proves that the entry became a plain file holding the link's target as text.
  const fs::path link = env_.custom_root() / "s" / "ln";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
  EXPECT_EQ(read(link), "/etc/passwd");
  EXPECT_FALSE(fs::exists(env_.root() / "evil"));
}

TEST_F(VovorOzo, ReinstallReplacesTheCopyOnlyWhenTheNewOneIsComplete) {
  hub_.answer("/skills/s.zip", 200, make_zip({{ZipEntry::File, "SKILL.md", "v1"}, {ZipEntry::File, "old.txt", "x"}}));
  ok_async("vovorozo_install", {{"slug", "s"}});
  const fs::path target = env_.custom_root() / "s";

  // A download that is not a zip must fail without touching the installed copy; both files of v1
  // are still there.
  hub_.answer("/skills/s.zip", 200, "not a zip at all");
  EXPECT_EQ(install_error("s").rfind("打开 zip 失败: ", 0), 0u);
  EXPECT_EQ(tree(target), (std::vector<std::string>{"SKILL.md", "old.txt"}));

  // The new archive has no old.txt, so the file must disappear: a reinstall replaces the directory
  // and does not merge into it.
  hub_.answer("/skills/s.zip", 200, make_zip({{ZipEntry::File, "SKILL.md", "v2"}}));
  ok_async("vovorozo_install", {{"slug", "s"}});
  EXPECT_EQ(tree(target), std::vector<std::string>{"SKILL.md"});
  EXPECT_EQ(read(target / "SKILL.md"), "v2");
  EXPECT_EQ(children(env_.custom_root()), std::vector<std::string>{"s"});
}

TEST_F(VovorOzo, OversizedArchivesAndUnpackingAreRefused) {
  // One byte over the limit. The body is no zip either, so the expected message also shows that
  // the size is checked before the archive is opened.
  hub_.answer("/skills/big.zip", 200, std::string(commands::vovorozo::kMaxArchiveBytes + 1, 'x'));
  EXPECT_EQ(install_error("big"), "COS 下载读取失败: 压缩包超过 64 MiB");
  EXPECT_EQ(hub_.targets(), std::vector<std::string>{"/skills/big.zip"});  // no fallback

  std::vector<ZipEntry> many;
  // The <= makes one entry more than allowed. Names count from f0, so f10000 is entry 10,001 and
  // the first one refused. The files are empty, so it is their number that trips the limit, not
  // their size.
  for (std::size_t i = 0; i <= commands::vovorozo::kMaxEntries; ++i) many.push_back({ZipEntry::File, "f" + std::to_string(i), ""});
  hub_.answer("/skills/many.zip", 200, make_zip(many));
  EXPECT_EQ(install_error("many"), "写入文件失败 f10000: 解压后超过限制");
  EXPECT_FALSE(fs::exists(env_.custom_root() / "many"));
  // Entries before the refused one may have been unpacked already, yet neither the target nor a
  // staging directory may remain.
  EXPECT_EQ(children(env_.custom_root()), std::vector<std::string>{});
}

TEST_F(VovorOzo, AnIndexPastItsLimitIsRefused) {
  // A well-formed start, then more than any index may hold.
  std::string body = R"({"skills":[)";
  // Padding with spaces keeps the text a valid beginning of JSON, so the error has to come from
  // the size, one byte over the limit, and not from a syntax fault.
  body.resize(core::limits::kIndexBytes + 1, ' ');
  hub_.answer("/skills.json", 200, body);
  EXPECT_EQ(error_async("vovorozo_index"), "解析技能索引失败: 索引超过 64 MiB");
}

TEST_F(VovorOzo, ConfiguredProxyLeavesTheLoopbackHubDirect) {
  testing_support::RecordingProxy proxy("{}");
  env_.settings({{"networkProxy", {{"url", "http://" + proxy.address()}}}});
  hub_.answer("/skills.json", 200, kIndex);
  EXPECT_EQ(ok_async("vovorozo_index").size(), 1u);
  EXPECT_EQ(hub_.targets().size(), 1u);
  EXPECT_TRUE(proxy.seen().empty());
}

}  // namespace
