/*
 * Drives the standalone install end to end against a loopback archive server and checks its
 * result, its log and progress events and what is left on disk. The fixture points the source
 * address and TMPDIR at places of its own, shortens the retry waits and plants an older program,
 * so that a failed install can be told from one that changed the disk. A test publishes an archive
 * together with a manifest carrying its digest, spoils one of them where a failure is wanted, and
 * calls the install directly. Error texts and log lines are compared literally, so rewording a
 * message means changing it here too. Tables of cases share one fixture, so state left by one case
 * has to be put back or counted before the next.
 */
#include "commands/install/standalone.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "commands/panel/addresses.hpp"
#include "commands/panel/sys_paths.hpp"
#include "core/fs.hpp"
#include "tests/unit/install/archive_server.hpp"
#include "tests/unit/install/install_env.hpp"
#include "tests/unit/install/job_events.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace install_testing;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The VERSION member of the archive carries this text even when a test publishes under another
// version. Cases that expect the manifest's version in the result therefore show that it is not
// taken from the VERSION file.
constexpr const char* kVersion = "2026.4.12-zh.2";
const std::string kProgram = "#!/bin/sh\necho standalone\n";

// An unreadable file gives "<missing>", so a comparison fails with readable text instead of ending
// the test with an exception.
std::string slurp(const fs::path& p) {
  std::error_code ec;
  return core::read_file(p, ec).value_or("<missing>");
}

// Uses lstat, so a symbolic link would be described by its own mode and not by its target's. The
// mask keeps the permission, set-id and sticky bits and drops the file type, which lets callers
// compare with plain octal values such as 0600.
int mode_of(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// The platform word comes from the code under test, so the expected name fits whichever machine
// runs the tests.
std::string file_for(const std::string& version) {
  return "openclaw-" + version + "-" + std::string(commands::standalone_platform_word()) + ".tar.gz";
}

// What a real archive holds: one top folder with the program, its runtime and links inside it.
std::vector<Member> good_members(int program_mode = 0755) {
  // Order matters for the last entry: a hard link names a member that must already have been
  // unpacked. Both soft links stay inside the top folder: "../openclaw" seen from openclaw/bin is
  // openclaw/openclaw. The blob is 2 << 20 = 2097152 random bytes, which do not compress, so the
  // download stays at about 2 MB and is long enough to report progress between its start and end.
  return {
      dir("openclaw/"),
      file("openclaw/openclaw", kProgram, program_mode),
      file("openclaw/VERSION", std::string("openclaw_version=") + kVersion + "\n"),
      dir("openclaw/runtime/"),
      file("openclaw/runtime/blob.bin", random_bytes(2 << 20)),
      dir("openclaw/bin/"),
      soft_link("openclaw/bin/openclaw", "../openclaw"),
      soft_link("openclaw/runtime/self", "./blob.bin"),
      hardlink("openclaw/openclaw-copy", "openclaw/openclaw"),
  };
}

// Holds one sandbox per test: a home folder, a server, an event recorder and a temporary
// directory. The order of the members is part of the setup, because the environment overrides at
// the end use the server and the directory declared above them.
class StandaloneInstall : public ::testing::Test {
 public:
  void SetUp() override {
    // The environment overrides are data members, so they are already in force here; the reload
    // makes the code under test take its source address from them.
    commands::reload_outside_addresses_for_tests();
    // Real waits of seconds would make the retry tests slow. The log lines still speak of 2s and
    // 5s, since their text does not follow this override.
    commands::set_standalone_retry_waits_for_tests(commands::StandaloneRetryWaits{5ms, 5ms});
    // Without this folder the install could not put its link in the first place it tries, and
    // tests that expect the link at usr_link() would fail.
    fs::create_directories(env_.sys(commands::sys::kUsrLocalBin));
    // Another version of the program is installed already.
    env_.write(install_dir() / "openclaw", "old");
  }
  // The unpack limits are cleared here although a single test lowers them, so that a test ended
  // early by an ASSERT does not pass its limits on to the next one.
  void TearDown() override {
    commands::set_standalone_retry_waits_for_tests(std::nullopt);
    commands::set_standalone_unpack_limits_for_tests(std::nullopt);
  }

  fs::path install_dir() const { return env_.home() / ".openclaw-bin"; }
  // Lies below the sandbox's system root, so the machine's real /usr/local/bin is not touched.
  fs::path usr_link() const { return env_.sys(commands::sys::kUsrLocalBin) / "openclaw"; }
  // Mirrors the layout the install expects at its source when no other base is given: base path,
  // version, file name.
  std::string archive_path(const std::string& version) const {
    return std::string(ArchiveServer::kBasePath) + "/" + version + "/" + file_for(version);
  }

  // Serves the archive of `members` for `version` and a manifest naming it with its digest;
  // `manifest` may add or replace fields. Returns the archive's bytes.
  std::string publish(const std::vector<Member>& members, const std::string& version = kVersion,
                      const json& manifest = json::object()) {
    // The digest is taken from these same bytes. Building the archive a second time would give a
    // different digest, because the blob is random.
    std::string bytes = make_targz(members);
    server_.archive(archive_path(version), bytes);
    json m{{"version", version}, {"sha256", sha256_hex(bytes)}};
    // Runs after the defaults are set, so a field passed by the caller replaces the computed one.
    m.update(manifest);
    server_.manifest(m);
    return bytes;
  }

  // Calls the install itself without the job that normally surrounds it, so a test sees its logs
  // and progress but no final event. An absent `base` leaves the choice of download address to the
  // manifest and the source.
  commands::StandaloneResult install(const std::string& requested = "latest",
                                     const std::optional<std::string>& base = std::nullopt) {
    return commands::try_standalone_install(dispatch::AppHandle{}, requested, base);
  }

  // A failed install leaves the previous one as it was, and no scratch or staging folder behind.
  void expect_previous_install_kept() const {
    // Relies on "old" having been planted before the install ran, by SetUp or by the test after an
    // earlier success.
    EXPECT_EQ(slurp(install_dir() / "openclaw"), "old");
    for (const auto& e : fs::directory_iterator(env_.home())) {
      // The dot at the end of the pattern matters: it matches a sibling such as ".openclaw-bin.x"
      // but not the install folder ".openclaw-bin" itself, which must be there.
      EXPECT_EQ(e.path().filename().string().find(".openclaw-bin."), std::string::npos) << e.path();
    }
    EXPECT_TRUE(fs::is_empty(tmp_.path())) << "scratch files left in the temporary directory";
  }

  InstallEnv env_;
  ArchiveServer server_;
  JobEvents events_;
  testing_support::TempDir tmp_;

 private:
  // Members are destroyed in reverse order, so this runs once both overrides have been undone. A
  // reload in TearDown would come too early, because the variables still point at this test's
  // server at that time.
  struct Reload {
    ~Reload() { commands::reload_outside_addresses_for_tests(); }
  } reload_;  // after the variables below are back
  // Needs server_ to be running and tmp_ to exist, so these two overrides have to stay below both
  // in the class.
  testing_support::ScopedEnv base_{"TAVLIN_STANDALONE_BASE", server_.base()};
  testing_support::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
};

TEST_F(StandaloneInstall, InstallsTheArchiveAndReportsEveryStep) {
  publish(good_members());
  // While the download runs, the scratch folder and the archive in it are private.
  std::vector<int> scratch_modes;
  events_.on_event([&](const std::string& name, const json& payload) {
    // 15 is reported before the download, so a higher value means that the archive file already
    // exists. The check for an empty vector keeps the first sample only, which leaves exactly two
    // entries: the folder's mode, then the file's.
    if (name != "upgrade-progress" || payload.get<int>() <= 15 || !scratch_modes.empty()) return;
    for (const auto& d : fs::directory_iterator(tmp_.path())) {
      scratch_modes.push_back(mode_of(d.path()));
      for (const auto& f : fs::directory_iterator(d.path())) scratch_modes.push_back(mode_of(f.path()));
    }
  });

  auto r = install();

  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(*r.version, kVersion);
  EXPECT_THAT(events_.logs(),
              ElementsAre("📦 尝试 standalone 独立安装包（汉化版专属，自带 Node.js 运行时，无需 npm）", "查询最新版本...",
                          "从 CDN 下载: " + file_for(kVersion), "下载中 (2MB)...", "下载完成，解压安装中...",
                          "symlink 已创建: " + usr_link().string(),
                          std::string("✅ standalone 独立安装包安装完成 (") + kVersion + ")",
                          "安装目录: " + install_dir().string()));
  const auto p = events_.progress();
  // The first value and the last four make five, so a sixth proves that at least one step was
  // reported while the download ran.
  ASSERT_GE(p.size(), 6u);
  EXPECT_EQ(p.front(), 15);
  EXPECT_THAT(std::vector<int>(p.end() - 4, p.end()), ElementsAre(70, 72, 85, 95));
  // Sorted with no equal neighbours means strictly rising: progress neither goes back nor repeats
  // a value.
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()) && std::adjacent_find(p.begin(), p.end()) == p.end());
  // The whole numbers from 15 to 70 are 56 values, and 72, 85 and 95 bring them to 59, which is 55
  // + 4. Progress is thus bounded by percentage steps and not by the number of chunks received.
  EXPECT_LE(p.size(), 55u + 4u);
  EXPECT_EQ(events_.finals(), 0) << "the final event is the job's";
  EXPECT_THAT(scratch_modes, ElementsAre(0700, 0600));

  EXPECT_EQ(slurp(install_dir() / "openclaw"), kProgram);
  // Reads through the relative link in bin, which shows that the link still resolves at the final
  // location.
  EXPECT_EQ(slurp(install_dir() / "bin/openclaw"), kProgram);
  EXPECT_EQ(slurp(install_dir() / "openclaw-copy"), kProgram);
  // Compares the target stored in the link, which has to be the absolute path of the program in
  // the install folder.
  EXPECT_EQ(fs::read_symlink(usr_link()), install_dir() / "openclaw");
  EXPECT_EQ(mode_of(install_dir() / "openclaw") & 0111, 0111);
  EXPECT_TRUE(fs::is_empty(tmp_.path())) << "the downloaded archive is deleted";
}

// "latest" takes whatever the manifest names. A specific request is matched on the part before
// "-zh.": 2026.4.12-zh.1 and plain 2026.4.12 both accept another build of 2026.4.12, while
// 2026.4.13-zh.1 does not.
TEST_F(StandaloneInstall, AcceptsTheManifestVersionOnlyWhenItMatchesTheRequest) {
  struct Case {
    const char* requested;
    const char* manifest;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"latest", "2026.5.1-zh.3", std::nullopt},
      {"2026.4.12-zh.1", "2026.4.12-zh.2", std::nullopt},
      {"2026.4.12", "2026.4.12-zh.1", std::nullopt},
      {"2026.4.13-zh.1", "2026.4.12-zh.2", "standalone 版本 2026.4.12-zh.2 与请求版本 2026.4.13-zh.1 不匹配"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.requested) + " / " + c.manifest);
    publish(good_members(), c.manifest);
    // The server is shared by the cases. The second one has already fetched 2026.4.12-zh.2, so for
    // the last one the count starts at 1 and must still be 1 after the refusal.
    const int fetched = server_.count(archive_path(c.manifest));
    auto r = install(c.requested);
    if (c.error) {
      EXPECT_EQ(r.error, *c.error);
      EXPECT_EQ(server_.count(archive_path(c.manifest)), fetched);
    } else {
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(*r.version, c.manifest);
    }
  }
}

// The bases are ranked: the caller's override, then the manifest's base_url, then the source
// address with the version as a folder. The first two are used as they stand, with only the file
// name added.
TEST_F(StandaloneInstall, TakesTheArchiveFromTheOverrideBaseThenTheManifestBaseThenTheSource) {
  struct Case {
    const char* name;
    std::optional<std::string> manifest_base;  // path on the server
    std::optional<std::string> override_base;
    std::string fetched;  // directory of the archive on the server
    const char* label;
  };
  const std::string v = kVersion;
  const Case cases[] = {
      {"source", std::nullopt, std::nullopt, std::string(ArchiveServer::kBasePath) + "/" + v, "CDN"},
      {"manifest base", "/mirror/x", std::nullopt, "/mirror/x", "CDN"},
      {"override wins", "/mirror/x", "/releases/download/v1", "/releases/download/v1", "GitHub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = make_targz(good_members());
    server_.archive(c.fetched + "/" + file_for(v), bytes);
    json m{{"version", v}, {"sha256", sha256_hex(bytes)}};
    if (c.manifest_base) m["base_url"] = server_.url(*c.manifest_base);
    server_.manifest(m);
    // The server's address is the same in all three cases, so the "CDN" or "GitHub" in the log
    // line cannot come from the host.
    auto r = install("latest", c.override_base ? std::optional(server_.url(*c.override_base)) : std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error;
    // The three directories differ, so each count starts at zero and a 1 shows that this base was
    // the one used.
    EXPECT_EQ(server_.count(c.fetched + "/" + file_for(v)), 1);
    EXPECT_TRUE(events_.logged(std::string("从 ") + c.label + " 下载: " + file_for(v)));
  }
}

// Three requests are the limit for a 503 or a refused connection, while a 404 is final at the
// first answer. When the tries run out, the error returned is that of the last failure.
TEST_F(StandaloneInstall, RetriesServerTroubleTwiceButNotAMissingArchive) {
  struct Case {
    const char* name;
    std::function<void(ArchiveServer&, const std::string& path)> shape;
    std::optional<std::string> error;  // nothing: the install succeeds
    std::vector<std::string> lines;    // the download's log lines, after "从 … 下载"
    int requests;
  };
  const std::string path = archive_path(kVersion);
  const std::string url = server_.url(path);
  const std::string s404 = "standalone 下载失败 (HTTP 404 Not Found): " + url;
  const std::string s503 = "standalone 下载失败 (HTTP 503 Service Unavailable): " + url;
  const std::string retry2 = "第 2/3 次重试（等待 2s）...", retry3 = "第 3/3 次重试（等待 5s）...";
  // The port is picked once, so the address in the manifest and the one in the expected message
  // agree.
  const int closed = closed_port();
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed) + "/x";
  const std::string cause = "could not connect to 127.0.0.1:" + std::to_string(closed) + ": connection refused";
  const std::string no_answer = "下载请求失败: " + cause;
  const Case cases[] = {
      {"404 ends at once", [](ArchiveServer& s, const std::string& p) { s.fail_first(p, {404}); }, s404, {s404}, 1},
      {"503 twice, then the archive", [](ArchiveServer& s, const std::string& p) { s.fail_first(p, {503, 503}); },
       std::nullopt, {s503, retry2, s503, retry3, "下载中 (2MB)...", "下载完成，解压安装中..."}, 3},
      {"503 three times", [](ArchiveServer& s, const std::string& p) { s.fail_first(p, {503, 503, 503}); }, s503,
       {s503, retry2, s503, retry3, s503}, 3},
      {"no answer at all",
       [refused](ArchiveServer& s, const std::string&) {
         // The digest has the right form, so the manifest passes its checks and the failure comes
         // from the connection. The archive path on the test server is not asked for, hence 0
         // requests.
         s.manifest({{"version", kVersion}, {"sha256", std::string(64, 'a')}, {"base_url", refused}});
       },
       "standalone 下载失败: " + cause, {no_answer, retry2, no_answer, retry3, no_answer}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A recorder of its own for each case, so that the search below does not find the download
    // line of an earlier case.
    JobEvents events;
    publish(good_members());
    const int before = server_.count(path);
    // Has to follow publish(), because the last case replaces the manifest that publish() has just
    // set.
    c.shape(server_, path);
    auto r = install();
    if (c.error) {
      EXPECT_EQ(r.error, *c.error);
      expect_previous_install_kept();
    } else {
      EXPECT_TRUE(r.ok()) << r.error;
    }
    auto logs = events.logs();
    auto from = std::find(logs.begin(), logs.end(), "从 CDN 下载: " + file_for(kVersion));
    ASSERT_NE(from, logs.end());
    // Looks at as many lines as the case lists. A successful install goes on to log its link and
    // folder, which do not matter here; for a failed one the check below demands that nothing
    // follows.
    std::vector<std::string> got(from + 1, std::min(logs.end(), from + 1 + static_cast<long>(c.lines.size())));
    EXPECT_EQ(got, c.lines);
    if (c.error) {
      EXPECT_EQ(logs.end() - from - 1, static_cast<long>(c.lines.size())) << "nothing after a failed download";
    }
    EXPECT_EQ(server_.count(path) - before, c.requests);
    // The case that succeeds has replaced the program, and the next failing case checks for "old"
    // again.
    env_.write(install_dir() / "openclaw", "old");
  }
}

// A stream cut short counts as server trouble, so the second try completes the install. Without a
// length no percentage can be worked out, so progress jumps from 15 straight to 72.
TEST_F(StandaloneInstall, AStreamBrokenOffIsRetriedAndAnUnknownSizeMovesNoProgress) {
  const std::string path = archive_path(kVersion);
  publish(good_members());
  server_.break_off(path, 1);
  auto r = install();
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(events_.logged("下载流中断: 下载中断: ")) << testing::PrintToString(events_.logs());
  EXPECT_TRUE(events_.logged("第 2/3 次重试（等待 2s）..."));

  // Created after the first install, so it holds the events of the second one alone.
  JobEvents chunked;
  server_.without_length(path);
  r = install();
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(chunked.logged("下载中 (未知大小)..."));
  EXPECT_THAT(chunked.progress(), ElementsAre(15, 72, 85, 95));
}

TEST_F(StandaloneInstall, RefusesABadManifestBeforeDownloadingAnything) {
  struct Case {
    const char* name;
    std::function<void(StandaloneInstall&)> shape;
    std::string error;  // exact, or a prefix when it ends with "…"
  };
  // The inner lambda copies `m`, because the case table calls it long after this helper has
  // returned.
  auto manifest = [](json m) { return [m](StandaloneInstall& t) { t.server_.manifest(m); }; };
  auto bad_version = [&](const char* v) {
    // The digest is well formed, so the version is the only thing left to refuse. The text under
    // test also serves as the case's name and appears unchanged in the expected error.
    return Case{v, manifest({{"version", v}, {"sha256", std::string(64, 'a')}}),
                std::string("standalone 清单不可用 (版本号无效: ") + v + ")"};
  };
  const Case cases[] = {
      {"404", [](StandaloneInstall& t) { t.server_.manifest_raw("gone", 404); },
       "standalone 清单不可用 (HTTP 404 Not Found)"},
      {"not JSON", [](StandaloneInstall& t) { t.server_.manifest_raw("<html>"); }, "standalone 清单解析失败: …"},
      {"no version", manifest(json::object()), "standalone 清单缺少 version 字段"},
      {"version not text", manifest({{"version", 2026}}), "standalone 清单缺少 version 字段"},
      bad_version("../../../etc/x"),
      bad_version("2026.4..12"),
      bad_version("-2026.4.12"),
      bad_version("2026/4"),
      bad_version(""),
      bad_version("2026.4.12 zh"),
      {"digest missing", manifest({{"version", kVersion}}),
       "standalone 校验失败: 清单未给出 " + file_for(kVersion) + " 的 sha256"},
      {"digest for another platform only",
       manifest({{"version", kVersion}, {"sha256", {{"mac-arm64", std::string(64, 'a')}}}}),
       "standalone 校验失败: 清单未给出 " + file_for(kVersion) + " 的 sha256"},
      {"digest not hex", manifest({{"version", kVersion}, {"sha256", "abc"}}),
       "standalone 校验失败: 清单中 " + file_for(kVersion) + " 的 sha256 无效"},
      {"plain http base elsewhere",
       manifest({{"version", kVersion}, {"sha256", std::string(64, 'a')}, {"base_url", "http://downloads.invalid/p"}}),
       "standalone 下载失败: 仅支持 https 地址: http://downloads.invalid/p/" + file_for(kVersion)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.shape(*this);
    auto r = install();
    ASSERT_FALSE(r.ok());
    // The ellipsis is one character but three bytes in UTF-8, which is why three bytes are
    // compared here and cut off below.
    if (c.error.size() >= 3 && c.error.substr(c.error.size() - 3) == "…") {
      EXPECT_THAT(r.error, StartsWith(c.error.substr(0, c.error.size() - 3)));
    } else {
      EXPECT_EQ(r.error, c.error);
    }
    // None of the cases may get as far as asking the server for an archive, so the manifest is the
    // only thing requested.
    for (const auto& req : server_.requests()) EXPECT_THAT(req, HasSubstr("latest.json"));
    expect_previous_install_kept();
  }
}

// Plain http is accepted for the loopback address only, and ftp is refused even there. The third
// case passes the address check and then fails to connect. Names under .invalid are reserved and
// do not resolve, so no outside host can answer.
TEST_F(StandaloneInstall, ReachesTheSourceOnlyOverHttpsOrOnThisMachine) {
  const struct {
    std::string base;
    std::string error;
  } cases[] = {
      {"http://downloads.invalid/pavendrel",
       "standalone 清单获取失败: 仅支持 https 地址: http://downloads.invalid/pavendrel/latest.json"},
      {"ftp://127.0.0.1/pavendrel", "standalone 清单获取失败: 仅支持 https 地址: ftp://127.0.0.1/pavendrel/latest.json"},
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/p", "standalone 清单获取失败: …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    testing_support::ScopedEnv base("TAVLIN_STANDALONE_BASE", c.base);
    // Needed in each round, after the variable has changed and before the install reads it.
    commands::reload_outside_addresses_for_tests();
    auto r = install();
    if (c.error.ends_with("…")) {
      EXPECT_THAT(r.error, StartsWith(c.error.substr(0, c.error.size() - 3)));
      // Tells a failed connection from a refused address, whose text would mention https.
      EXPECT_THAT(r.error, Not(HasSubstr("https")));
    } else {
      EXPECT_EQ(r.error, c.error);
    }
  }
  commands::reload_outside_addresses_for_tests();
}

TEST_F(StandaloneInstall, AnArchiveThatDoesNotMatchItsDigestIsNeverUnpacked) {
  const std::string good = publish(good_members());
  const std::string other = make_targz({dir("x/"), file("x/openclaw", "evil")});
  // Only the archive is replaced; the manifest still carries the digest of the good one.
  server_.archive(archive_path(kVersion), other);
  auto r = install();
  EXPECT_EQ(r.error, "standalone 校验失败: " + file_for(kVersion) + " 的 sha256 不匹配（清单 " + sha256_hex(good) +
                         "，下载 " + sha256_hex(other) + "）");
  EXPECT_EQ(server_.count(archive_path(kVersion)), 1) << "a wrong archive is not fetched again";
  // The line that announces unpacking contains this word too, so its absence shows that the digest
  // is compared before that step is announced.
  EXPECT_FALSE(events_.logged("解压"));
  expect_previous_install_kept();

  // The digest may also be listed per archive file or per platform, in any letter case.
  for (const json& digests : {json{{file_for(kVersion), "X"}}, json{{commands::standalone_platform_word(), "X"}}}) {
    const std::string bytes = make_targz(good_members());
    std::string upper = sha256_hex(bytes);
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
    json by_name = digests;
    // "X" merely holds the place: the entry's key stays and its value becomes the real digest in
    // capitals.
    by_name.begin().value() = upper;
    server_.archive(archive_path(kVersion), bytes);
    server_.manifest({{"version", kVersion}, {"sha256", by_name}});
    auto ok = install();
    EXPECT_TRUE(ok.ok()) << ok.error;
  }
}

// Links are judged by where they lead and not by the presence of "..": the good archive's
// bin/openclaw -> ../openclaw passes, while x/../../.. from openclaw/bin ends one level above the
// top folder and is refused. A link to "." is allowed in itself, but a later member whose path
// runs through it is not.
TEST_F(StandaloneInstall, RefusesUnsafeMembersAndKeepsThePreviousInstall) {
  struct Case {
    const char* name;
    std::vector<Member> extra;  // appended to a good archive
    std::string error;          // exact, or a prefix when it ends with "…"
  };
  // Points into the sandbox's home, so that even a wrongly unpacked absolute name would stay
  // within the test's own folders.
  const std::string abs = (env_.home() / "abs-evil").string();
  const Case cases[] = {
      {"climbing name", {file("openclaw/../../evil", "x")}, "解压失败: 归档成员路径含 \"..\": openclaw/../../evil"},
      {"absolute name", {file(abs, "x")}, "解压失败: 归档成员使用绝对路径: " + abs},
      {"link out of the folder", {soft_link("openclaw/esc", "../../..")}, "解压失败: 链接指向目录外: openclaw/esc -> ../../.."},
      {"absolute link", {soft_link("openclaw/etc", "/etc")}, "解压失败: 链接指向目录外: openclaw/etc -> /etc"},
      {"link climbing after a folder", {soft_link("openclaw/bin/up", "x/../../..")},
       "解压失败: 链接指向目录外: openclaw/bin/up -> x/../../.."},
      {"member through a link", {soft_link("openclaw/here", "."), file("openclaw/here/here/f", "x")},
       "解压失败: 归档成员经过链接或文件: openclaw/here/here/f"},
      {"character device", {special("openclaw/null", Member::Kind::CharDevice)},
       "解压失败: 归档包含设备或特殊文件: openclaw/null"},
      {"fifo", {special("openclaw/pipe", Member::Kind::Fifo)}, "解压失败: 归档包含设备或特殊文件: openclaw/pipe"},
      {"hard link to a symbolic link", {hardlink("openclaw/h", "openclaw/bin/openclaw")},
       "解压失败: 硬链接指向目录外: openclaw/h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto members = good_members();
    // The bad member follows nine good ones, so the refusal comes with a partly filled staging
    // folder that has to be removed.
    members.insert(members.end(), c.extra.begin(), c.extra.end());
    publish(members);
    auto r = install();
    EXPECT_EQ(r.error, c.error);
    expect_previous_install_kept();
    // The staging folder lies in the home folder: "../../evil" from there is beside the home.
    EXPECT_FALSE(fs::exists(env_.home() / "evil"));
    EXPECT_FALSE(fs::exists(env_.home().parent_path() / "evil"));
    EXPECT_FALSE(fs::exists(abs));
  }

  // Not an archive at all (with its right digest), and an archive without the program.
  for (const auto& [bytes, error] : {std::pair{random_bytes(4096), std::string("解压失败: ")},
                                     std::pair{make_targz({dir("openclaw/"), file("openclaw/README", "x")}),
                                               std::string("standalone 解压后未找到 openclaw 可执行文件")}}) {
    server_.archive(archive_path(kVersion), bytes);
    server_.manifest({{"version", kVersion}, {"sha256", sha256_hex(bytes)}});
    auto r = install();
    // Only the beginning is compared, since the text after "解压失败: " describes the decoding error.
    EXPECT_THAT(r.error, StartsWith(error));
    expect_previous_install_kept();
  }
}

// An archive that unpacks to more bytes or more members than allowed is refused part-way, and the
// previous install stays. The limits are lowered so that a small archive stands for a huge one.
TEST_F(StandaloneInstall, RefusesAnArchiveThatUnpacksPastItsLimits) {
  // 3 << 20 is 3 MiB. The good archive has nine members and little more than 2 MiB of content, so
  // it fits. Another 2 MiB of zeros brings it above 4 MiB, and 50 tiny files bring it to 59
  // members, so each case crosses one limit and stays within the other.
  commands::set_standalone_unpack_limits_for_tests(commands::StandaloneUnpackLimits{3 << 20, 50});
  publish(good_members());
  EXPECT_TRUE(install().ok()) << "a good archive fits the lowered limits";
  env_.write(install_dir() / "openclaw", "old");

  std::vector<Member> many;
  for (int i = 0; i < 50; ++i) many.push_back(file("openclaw/many/f" + std::to_string(i), "x"));
  struct Case {
    const char* name;
    std::vector<Member> extra;
    std::string error;
  } cases[] = {
      // Zeros pack into a few kilobytes and unpack to megabytes.
      {"bytes", {file("openclaw/runtime/zeros.bin", std::string(2 << 20, '\0'))}, "解压失败: 解压后超过 3 MiB"},
      {"members", many, "解压失败: 归档成员超过 50 个"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto members = good_members();
    members.insert(members.end(), c.extra.begin(), c.extra.end());
    publish(members);
    auto r = install();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, c.error);
    expect_previous_install_kept();
  }
}

// /usr/local/bin is tried before ~/bin, and a folder that does not exist is skipped, not created.
// An old link in the way is replaced, even a dangling one, but a regular file is kept and the next
// folder is used.
TEST_F(StandaloneInstall, LinksTheProgramIntoTheFirstFolderThatAllowsIt) {
  struct Case {
    const char* name;
    bool usr_local_bin;
    bool home_bin;
    std::function<void(StandaloneInstall&)> before;
    std::optional<std::string> link;  // "usr" or "home"
  };
  const Case cases[] = {
      {"/usr/local/bin first", true, true, nullptr, "usr"},
      {"only ~/bin", false, true, nullptr, "home"},
      {"neither: no link and no chmod", false, false, nullptr, std::nullopt},
      {"a regular file in /usr/local/bin is left alone", true, true,
       [](StandaloneInstall& t) { t.env_.write(t.usr_link(), "someone else's"); }, "home"},
      {"an old link in /usr/local/bin is replaced", true, true,
       [](StandaloneInstall& t) { t.env_.link(t.usr_link(), "/nowhere/openclaw"); }, "usr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobEvents events;
    const fs::path usr = env_.sys(commands::sys::kUsrLocalBin), home_bin = env_.home() / "bin";
    // Both folders are removed first, so that a link or file from the previous case cannot decide
    // this one.
    fs::remove_all(usr);
    fs::remove_all(home_bin);
    if (c.usr_local_bin) fs::create_directories(usr);
    if (c.home_bin) fs::create_directories(home_bin);
    // Runs after the folders exist, because some cases put a file or a link into them.
    if (c.before) c.before(*this);
    // The program is packed without execute bits, so any found later were added by the install.
    // They appear when a link is made and stay absent when there is none.
    publish(good_members(0644));

    auto r = install();
    ASSERT_TRUE(r.ok()) << r.error;
    const fs::path program = install_dir() / "openclaw";
    const fs::path usr_link = usr / "openclaw", home_link = home_bin / "openclaw";
    if (!c.link) {
      EXPECT_FALSE(events.logged("symlink 已创建"));
      EXPECT_EQ(mode_of(program), 0644);
      continue;
    }
    const fs::path made = *c.link == "usr" ? usr_link : home_link;
    EXPECT_EQ(fs::read_symlink(made), program);
    EXPECT_TRUE(events.logged("symlink 已创建: " + made.string()));
    EXPECT_EQ(mode_of(program) & 0111, 0111);
    if (c.before && *c.link == "home") {
      EXPECT_EQ(slurp(usr_link), "someone else's");
    }
    if (*c.link == "usr") {
      // symlink_status looks at the link itself, so even a dangling one would count as present.
      EXPECT_FALSE(fs::exists(fs::symlink_status(home_link)));
    }
  }
}

}  // namespace
