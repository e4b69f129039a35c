/*
 * Tests the commands that report the installed version, list the published ones and look for a
 * newer panel release. Canned plays the registry or the release feed on a loopback port, while
 * InstallEnv holds the programs, links and package files that a test arranges. A test sets its
 * routes and points the command at them before the call, then compares the JSON result or the
 * error text and, in places, the requests that Canned recorded. PanelUpdate also changes
 * environment variables, each change followed by a reload, and puts them back after the test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "commands/panel/addresses.hpp"
#include "tests/unit/install/install_env.hpp"
#include "tests/unit/support/command_test.hpp"

namespace {
namespace fs = std::filesystem;
using install_testing::InstallEnv;
using testing_support::LocalServer;

// A loopback web server answering by the raw request target (so that "%2F" stays visible), with
// 404 and a JSON error body for anything unknown; it records each request's target and headers.
class Canned {
 public:
  // The handler is in place before start(), so the first request already meets it. It captures
  // this, so the object must stay where it was built.
  Canned() {
    srv_.server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Requests are handled on the server's threads while the test thread adds routes and reads
      // the records, so both sides take mu_.
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(req.target);
      accept_.push_back(req.get_header_value("Accept"));
      agent_.push_back(req.get_header_value("User-Agent"));
      auto it = routes_.find(req.target);
      if (it == routes_.end()) {
        res.status = 404;
        res.set_content(R"({"error":"Not found"})", "application/json");
      } else {
        res.status = it->second.first;
        res.set_content(it->second.second, "application/json");
      }
      // Handled ends the request here; httplib does no routing of its own, which would work on the
      // decoded path.
      return httplib::Server::HandlerResponse::Handled;
    });
    srv_.start();
  }
  // A second call for the same target replaces the answer, which lets a loop serve one body after
  // another from "/latest".
  void route(const std::string& target, const std::string& body, int status = 200) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[target] = {status, body};
  }
  // The path becomes a prefix of the registry address: with url("/gone") the command asks for
  // "/gone/openclaw/latest", so one server can stand for several registries.
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(srv_.port()) + path; }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  std::string last_accept() {
    std::lock_guard<std::mutex> lock(mu_);
    return accept_.empty() ? "" : accept_.back();
  }
  std::string last_agent() {
    std::lock_guard<std::mutex> lock(mu_);
    return agent_.empty() ? "" : agent_.back();
  }
  // Clears the targets only. The header lists keep growing, so last_accept() and last_agent() can
  // still answer from a request made before this call.
  void forget() {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.clear();
  }

 private:
  std::mutex mu_;
  // Target to status and body. The lookup is exact, so "%40" and "@" are different routes.
  std::map<std::string, std::pair<int, std::string>> routes_;
  std::vector<std::string> seen_, accept_, agent_;
  LocalServer srv_;  // last: stopped before the members its handler uses go away
};

class Versions : public testing_support::CommandTest<json> {
 protected:
  // A real program in these system directories could be found in place of the arranged ones, so
  // the test is skipped. The error_code overload keeps an unreadable directory from throwing.
  void SetUp() override {
    for (const char* dir : {"/usr/bin", "/bin"}) {
      std::error_code ec;
      if (fs::exists(fs::path(dir) / "openclaw", ec)) GTEST_SKIP() << dir << "/openclaw is installed on this machine";
    }
  }
  Canned web_;
};

// ---- get_version_info ----------------------------------------------------------------------------

// An official program (a global link folder) whose --version and status report `version`.
void official_program(InstallEnv& e, const std::string& version) {
  e.fake_program(e.sys("/usr/local/bin/openclaw"));
  e.version(version);
}

// Two separate comparisons are checked: update_available goes against the recommended version,
// latest_update_available against the published one. With 2026.4.12 installed and recommended and
// 2026.4.14 published, the first is false and the second true. Without a published version the
// second is false, while the first can still be true, as for 2026.4.9 offline.
TEST_F(Versions, VerdictsFollowTheInstalledVersionEditionAndRegistry) {
  web_.route("/openclaw/latest", R"({"name":"openclaw","version":"2026.4.14"})");
  web_.route("/%40ostrevane%2Fmarbrelin/latest", R"({"version":"2026.4.14-zh.1"})");
  const std::string offline = "http://127.0.0.1:" + std::to_string(install_testing::closed_port());

  struct Case {
    const char* name;
    std::function<void(InstallEnv&)> arrange;
    std::string registry;
    json expect;  // the fields that must have these values
    // The exact targets web_ must have seen, in order. It is empty for the offline cases, whose
    // address is not web_'s, and for the case with nothing installed, where no edition is known to
    // ask about.
    std::vector<std::string> queried;
  };
  const Case cases[] = {
      {"official at the recommended version, a newer one published",
       [](InstallEnv& e) { official_program(e, "2026.4.12"); }, web_.url(),
       {{"current", "2026.4.12"}, {"latest", "2026.4.14"}, {"recommended", "2026.4.12"}, {"source", "official"},
        {"update_available", false}, {"latest_update_available", true}, {"is_recommended", true},
        {"ahead_of_recommended", false}},
       {"/openclaw/latest"}},
      {"official ahead of the recommendation", [](InstallEnv& e) { official_program(e, "2026.4.14"); }, web_.url(),
       {{"update_available", false}, {"latest_update_available", false}, {"is_recommended", false},
        {"ahead_of_recommended", true}},
       {"/openclaw/latest"}},
      {"older official, offline", [](InstallEnv& e) { official_program(e, "2026.4.9"); }, offline,
       {{"current", "2026.4.9"}, {"latest", nullptr}, {"recommended", "2026.4.12"}, {"update_available", true},
        {"latest_update_available", false}, {"is_recommended", false}, {"ahead_of_recommended", false}},
       {}},
      {"registry answers 404 with a JSON body", [](InstallEnv& e) { official_program(e, "2026.4.12"); },
       web_.url("/gone"), {{"latest", nullptr}, {"latest_update_available", false}, {"is_recommended", true}},
       {"/gone/openclaw/latest"}},
      {"a Homebrew link with a Chinese-edition version",
       [](InstallEnv& e) {
         // Nothing in this path tells the edition, so "chinese" has to come from the "-zh.3" in
         // the version. That version still counts as recommended beside 2026.4.12-zh.1: the part
         // before the suffix is the same.
         e.fake_program(e.sys("/opt/homebrew/lib/node_modules/x/openclaw"));
         // The target is relative to the link's own directory, so it leads from bin up to
         // lib/node_modules.
         e.link(e.sys("/opt/homebrew/bin/openclaw"), "../lib/node_modules/x/openclaw");
         e.version("2026.4.12-zh.3");
       },
       web_.url(),
       {{"current", "2026.4.12-zh.3"}, {"source", "chinese"}, {"recommended", "2026.4.12-zh.1"},
        {"latest", "2026.4.14-zh.1"}, {"is_recommended", true}, {"update_available", false},
        {"latest_update_available", true}, {"cli_source", "npm-global"}},
       {"/%40ostrevane%2Fmarbrelin/latest"}},
      {"nothing installed, Chinese edition left behind",
       [](InstallEnv& e) { fs::create_directories(e.home() / ".openclaw-bin/openclaw"); }, web_.url(),
       {{"current", nullptr}, {"source", "chinese"}, {"recommended", "2026.4.12-zh.1"}, {"update_available", true},
        {"latest_update_available", true}, {"is_recommended", false}, {"ahead_of_recommended", false}},
       {"/%40ostrevane%2Fmarbrelin/latest"}},
      {"nothing runnable, official link, offline",
       [](InstallEnv& e) { e.write(e.sys("/usr/local/bin/openclaw"), "not a program"); }, offline,
       {{"current", nullptr}, {"source", "official"}, {"latest", nullptr}, {"update_available", true},
        {"latest_update_available", false}, {"is_recommended", false}, {"ahead_of_recommended", false}},
       {}},
      {"nothing at all", [](InstallEnv&) {}, web_.url(),
       {{"current", nullptr}, {"source", "unknown"}, {"latest", nullptr}, {"recommended", nullptr},
        {"update_available", false}, {"latest_update_available", false}, {"is_recommended", false},
        {"ahead_of_recommended", false}, {"cli_path", nullptr}, {"cli_source", nullptr},
        {"all_installations", json::array()}},
       {}},
  };
  for (const auto& c : cases) {
    // A new environment for each case, so that nothing arranged for one decides the verdict of the
    // next.
    InstallEnv e;
    c.arrange(e);
    e.registry(c.registry);
    // web_ serves all the cases, so the targets of earlier ones must go before the command runs or
    // they would show up in c.queried's comparison.
    web_.forget();
    json info = ok_async("get_version_info");
    // Only the listed fields are compared. A key absent from info reads as null here; the next
    // test is the one that checks the full set of keys.
    for (const auto& [key, value] : c.expect.items()) EXPECT_EQ(info[key], value) << c.name << ": " << key;
    EXPECT_EQ(info["panel_version"], "2.1.0-ce.1") << c.name;
    EXPECT_EQ(web_.seen(), c.queried) << c.name;
  }
}

// The expected key order is not alphabetical, so the keys are read straight from the call's result
// rather than from a json copy.
TEST_F(Versions, VersionInfoListsTheActiveProgramInTheFixedKeyOrder) {
  InstallEnv e;
  e.registry(web_.url());
  const fs::path program = e.fake_program(e.sys("/usr/local/bin/openclaw"));
  auto r = call_async("get_version_info");
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> keys;
  for (const auto& [key, _] : r.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"current", "latest", "recommended", "update_available",
                                            "latest_update_available", "is_recommended", "ahead_of_recommended",
                                            "panel_version", "source", "cli_path", "cli_source", "all_installations"}));
  EXPECT_EQ(r.value["cli_path"], program.string());
  ASSERT_EQ(r.value["all_installations"].size(), 1u);
  // Comparing the dumped text also fixes the key order inside an entry. The path goes through json
  // to get the same quoting and escaping, and version is null because this test arranges none.
  EXPECT_EQ(r.value["all_installations"][0].dump(),
            R"({"path":)" + json(program.string()).dump() + R"(,"source":"npm-global","version":null,"active":true})");
}

// The status script sleeps for 30 s against a discovery timeout of 300 ms, so the version has to
// come from the package file instead.
TEST_F(Versions, AHangingProgramLeavesCurrentToTheNextSource) {
  InstallEnv e;
  e.registry("http://127.0.0.1:" + std::to_string(install_testing::closed_port()));
  commands::set_discovery_timeouts_for_tests(std::chrono::milliseconds(300));
  e.fake_program(e.user_bin() / "openclaw");
  e.answer_script("status_--json", "sleep 30\n");
  e.package_json(e.user_bin(), "2026.4.11");
  const auto started = std::chrono::steady_clock::now();
  json info = ok_async("get_version_info");
  // Ten seconds is far above the 300 ms timeout, to allow for a slow machine, yet well below the
  // 30 s sleep, so waiting for the script to end would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(info["current"], "2026.4.11");
}

// ---- list_openclaw_versions -------------------------------------------------------------------------

TEST_F(Versions, PublishedVersionsNewestFirstWithTheRecommendedOneAhead) {
  // Builds a package document whose versions are the keys of an object; the order given here
  // therefore carries no meaning for the expected list.
  auto versions_body = [](std::vector<std::string> keys) {
    json v = json::object();
    for (const auto& k : keys) v[k] = {{"version", k}};
    return json{{"name", "x"}, {"versions", v}}.dump();
  };
  // Numeric parts decide first, so 12 comes before 9. The three longer 2026.4.12 forms all have
  // the parts 2026, 4, 12, 1 and tie; their bytes then decide in rising order: "-beta.1", "-zh.1",
  // ".1", as '-' sorts before '.'.
  web_.route("/a/openclaw", versions_body({"2026.3.1", "2026.4.9", "2026.4.12", "2026.4.12-beta.1", "2026.4.14",
                                           "2026.4.12.1", "2026.4.12-zh.1"}));
  web_.route("/b/openclaw", versions_body({"2026.4.9", "2026.4.14"}));
  web_.route("/c/openclaw", R"({"name":"openclaw","dist-tags":{"latest":"2026.4.14"}})");
  // The list request leaves "@" bare and encodes only the slash, unlike the "/latest" request of
  // get_version_info, which sends "%40".
  web_.route("/d/@ostrevane%2Fmarbrelin", versions_body({"2026.4.12-zh.2", "2026.4.12-zh.1", "2026.4.11-zh.1"}));
  web_.route("/e/openclaw", versions_body({"2026.4.14"}), 500);

  // The recommended version leads the list even when the registry does not name it, and stands
  // alone when the body has no versions. The source "anything" is served from the official
  // package.
  struct Case {
    const char* name;
    const char* registry_path;
    const char* source;
    std::vector<std::string> expect;
  } cases[] = {
      {"numeric order, equal parts in byte order, recommended moved ahead", "/a", "official",
       {"2026.4.12", "2026.4.14", "2026.4.12-beta.1", "2026.4.12-zh.1", "2026.4.12.1", "2026.4.9", "2026.3.1"}},
      {"recommended missing from the registry", "/b", "official", {"2026.4.12", "2026.4.14", "2026.4.9"}},
      {"a body without versions", "/c", "official", {"2026.4.12"}},
      {"the Chinese package, its own recommendation", "/d", "chinese",
       {"2026.4.12-zh.1", "2026.4.12-zh.2", "2026.4.11-zh.1"}},
      {"the status is not looked at", "/e", "anything", {"2026.4.12", "2026.4.14"}},
      {"a 404 JSON body", "/missing", "official", {"2026.4.12"}},
  };
  InstallEnv e;
  for (const auto& c : cases) {
    e.registry(web_.url(c.registry_path));
    EXPECT_EQ(ok_async("list_openclaw_versions", {{"source", c.source}}), json(c.expect)) << c.name;
    EXPECT_EQ(web_.last_accept(), "application/json") << c.name;
  }
}

// An answer that is not JSON and a connection that fails have different prefixes, so the two
// causes stay apart for the user.
TEST_F(Versions, ListFailuresCarryTheirCause) {
  InstallEnv e;
  web_.route("/html/openclaw", "<html>busy</html>");
  e.registry(web_.url("/html"));
  EXPECT_TRUE(error_async("list_openclaw_versions", {{"source", "official"}}).starts_with("解析响应失败: "));
  e.registry("http://127.0.0.1:" + std::to_string(install_testing::closed_port()));
  const std::string err = error_async("list_openclaw_versions", {{"source", "official"}});
  EXPECT_TRUE(err.starts_with("查询版本失败: ")) << err;
  // The prefix alone would pass the check above; the length shows that a cause follows it.
  EXPECT_GT(err.size(), std::string("查询版本失败: ").size());
}

// ---- check_panel_update --------------------------------------------------------------------------------

class PanelUpdate : public Versions {
 protected:
  void SetUp() override {
    // A skip in the base returns from that call only. The lines below still run, and so does
    // TearDown, which undoes them.
    Versions::SetUp();
    ::setenv("TAVLIN_RELEASES_PAGE_URL", "https://releases.example.invalid/page", 1);
    // Comes last because point_at() reloads the addresses, and the page address set above must be
    // in place by then.
    point_at(web_.url("/latest"));
  }
  void TearDown() override {
    // The variables go back before the reload; the other way round, the test's addresses would be
    // the ones loaded again.
    saved_.restore();
    commands::reload_outside_addresses_for_tests();
  }
  void point_at(const std::string& url) {
    ::setenv("TAVLIN_RELEASES_API_URL", url.c_str(), 1);
    commands::reload_outside_addresses_for_tests();
  }
  // Built with the fixture, before SetUp() changes the variables, so it holds the values from
  // outside the test.
  testing_support::SavedEnv saved_{"TAVLIN_RELEASES_API_URL", "TAVLIN_RELEASES_PAGE_URL"};
  InstallEnv env_;
};

// Every leading "v" goes, so "vv2.2.0" gives "2.2.0". A release without html_url gets the page
// address as its url, but an html_url that is present and null stays null.
TEST_F(PanelUpdate, ReportsTheLatestReleaseWithItsLeadingVsRemoved) {
  struct Case {
    const char* release;
    const char* expect;  // the whole result as written
  } cases[] = {
      {R"({"tag_name":"vv2.2.0","html_url":"https://h.example.invalid/r/2.2.0"})",
       R"({"downloadUrl":"https://releases.example.invalid/page","latest":"2.2.0","source":"github","url":"https://h.example.invalid/r/2.2.0"})"},
      {R"({"tag_name":"2.3.0"})",
       R"({"downloadUrl":"https://releases.example.invalid/page","latest":"2.3.0","source":"github","url":"https://releases.example.invalid/page"})"},
      {R"({"tag_name":"v2.4.0","html_url":null})",
       R"({"downloadUrl":"https://releases.example.invalid/page","latest":"2.4.0","source":"github","url":null})"},
  };
  for (const auto& c : cases) {
    web_.route("/latest", c.release);
    auto r = call_async("check_panel_update");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.dump(), c.expect);
  }
  EXPECT_EQ(web_.last_agent(), "Tavlin");
}

// With status 200 the tag must be a string with something left after the "v": "v" alone, the
// number 2 and an array all count as no version. For other statuses the text comes from the code
// and its standard phrase, not from the body's message; 599 has no phrase, so the number ends the
// text.
TEST_F(PanelUpdate, FailuresNameTheFeed) {
  struct Case {
    const char* body;
    int status;
    const char* expect;
  } cases[] = {
      {R"({"tag_name":"v"})", 200, "github: 未找到版本号"},
      {R"({"tag_name":2})", 200, "github: 未找到版本号"},
      {R"(["v2.2.0"])", 200, "github: 未找到版本号"},
      {R"({"message":"Not Found"})", 404, "github: HTTP 404 Not Found"},
      {R"({"message":"slow down"})", 429, "github: HTTP 429 Too Many Requests"},
      {R"({"message":"odd"})", 599, "github: HTTP 599"},
  };
  for (const auto& c : cases) {
    web_.route("/latest", c.body, c.status);
    EXPECT_EQ(error_async("check_panel_update"), c.expect) << c.body;
  }

  // The status is back to the default 200 here, so the body gets parsed, and that error does not
  // carry the feed's name.
  web_.route("/latest", "<!doctype html>");
  EXPECT_TRUE(error_async("check_panel_update").starts_with("解析响应失败: "));

  // Nothing should answer at this address, so the error is the connection's own, again with the
  // feed's name in front.
  point_at("http://127.0.0.1:" + std::to_string(install_testing::closed_port()) + "/latest");
  const std::string err = error_async("check_panel_update");
  EXPECT_TRUE(err.starts_with("github: ")) << err;
  EXPECT_GT(err.size(), std::string("github: ").size());
}

}  // namespace
