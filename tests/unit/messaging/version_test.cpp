// Plugin version checks against a loopback stand-in for the public npm registry.
#include <cstdlib>

#include "commands/messaging/messaging.hpp"
#include "commands/panel/addresses.hpp"
#include "tests/unit/messaging/messaging_env.hpp"
#include "tests/unit/support/local_http.hpp"

namespace {

using messaging_testing::MessagingTest;
namespace fs = std::filesystem;

TEST(PluginVersionRule, NumbersAndComparison) {
  // The text is cut at the dots and a piece that is not wholly a number is dropped, not read as
  // zero.
  EXPECT_EQ(commands::version_numbers("1.2.10"), (std::vector<std::uint32_t>{1, 2, 10}));
  // The third piece, "0-beta", is dropped and the 3 after it moves up into its place.
  EXPECT_EQ(commands::version_numbers("2.0.0-beta.3"), (std::vector<std::uint32_t>{2, 0, 3}));
  EXPECT_EQ(commands::version_numbers("x1.5"), (std::vector<std::uint32_t>{5}));
  // A plus sign is accepted. The empty piece, the one above the 32-bit maximum of 4294967295 and
  // the negative one are dropped.
  EXPECT_EQ(commands::version_numbers("+4..4294967296.-1"), (std::vector<std::uint32_t>{4}));
  struct Case {
    const char *latest, *installed;
    bool newer;
  };
  // The lists are compared number by number, so 10 beats 9. When one list is the start of the
  // other, the longer is newer: {1,2,0} beats {1,2}. "2.0.0-beta.3" counts as {2,0,3}, which
  // {2,0,0} does not exceed.
  for (const auto& c : std::vector<Case>{{"1.2.10", "1.2.9", true},
                                         {"1.2", "1.2.0", false},
                                         {"1.2.0", "1.2", true},
                                         {"2.0.0", "2.0.0-beta.3", false},
                                         {"1.0.0", "1.0.0", false},
                                         {"0.9.9", "1.0.0", false}}) {
    EXPECT_EQ(commands::version_newer(c.latest, c.installed), c.newer) << c.latest << " vs " << c.installed;
  }
}

class PluginVersion : public MessagingTest {
 protected:
  PluginVersion() {
    // The group takes everything up to the last "/latest", so a scoped name keeps its slash:
    // "/@acme/demo/latest" gives "@acme/demo". The recorded path is the decoded one.
    registry_.server.Get(R"(/(.*)/latest)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(m_);
        paths_.push_back(req.path);
      }
      const std::string name = req.matches[1];
      if (name == "@acme/demo" || name == "@tencent-weixin/openclaw-weixin") {
        res.set_content(R"({"name":"x","version":"1.2.10"})", "application/json");
      } else if (name == "html") {
        res.set_content("<html>busy</html>", "text/html");
      } else if (name == "slow") {
        // Longer than the 11 seconds the slow test allows, so a command that waited for this
        // answer would fail there on time and on the version.
        std::this_thread::sleep_for(std::chrono::seconds(12));
        res.set_content(R"({"version":"9.9.9"})", "application/json");
      } else {
        res.status = 404;
        res.set_content(R"({"error":"Not found"})", "application/json");
      }
    });
    registry_.start();
    ::setenv("TAVLIN_NPM_PUBLIC_REGISTRY_URL", registry_.url("").c_str(), 1);
    commands::reload_outside_addresses_for_tests();
  }
  ~PluginVersion() override {
    // Stopped by hand because the handler uses m_ and paths_, which are declared after registry_
    // and so destroyed before it.
    registry_.stop();
    ::unsetenv("TAVLIN_NPM_PUBLIC_REGISTRY_URL");
    commands::reload_outside_addresses_for_tests();
  }
  json check(const std::string& id, const std::string& package) {
    return ok_async("check_plugin_version_status", {{"pluginId", id}, {"npmPackage", package}});
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(m_);
    return paths_;
  }

  testing_support::LocalServer registry_;
  std::mutex m_;
  std::vector<std::string> paths_;
};

TEST_F(PluginVersion, InstalledAgainstLatest) {
  const auto ext = oc() / "extensions";
  env_.write(ext / "demo" / "package.json", R"({"version":"1.2.9"})");
  // A version that is not a string, or a file that is not JSON, still counts as installed, but
  // with a null version and no update offered.
  env_.write(ext / "numeric" / "package.json", R"({"version":1})");
  env_.write(ext / "broken" / "package.json", "{");
  // A directory by the name of package.json is not an installation: only a file counts.
  fs::create_directories(ext / "dir-only" / "package.json");
  struct Case {
    std::string id, package;
    bool installed;
    json current, latest;
    bool update;
  };
  // The two lookups are independent: an absent plugin still gets the latest version, and a failed
  // registry answer leaves the installed one. The id "../x" is reported as not installed, with its
  // directory given back as plain joined text.
  const std::vector<Case> cases = {
      {"demo", "@acme/demo", true, "1.2.9", "1.2.10", true},
      {"numeric", "@acme/demo", true, nullptr, "1.2.10", false},
      {"broken", "@acme/demo", true, nullptr, "1.2.10", false},
      {"dir-only", "@acme/demo", false, nullptr, "1.2.10", false},
      {"absent", "@acme/demo", false, nullptr, "1.2.10", false},
      {"demo", "missing", true, "1.2.9", nullptr, false},  // 404 with a JSON body
      {"demo", "html", true, "1.2.9", nullptr, false},
      {"../x", "@acme/demo", false, nullptr, "1.2.10", false},
  };
  for (const auto& c : cases) {
    auto s = check(c.id, c.package);
    EXPECT_EQ(s, json({{"installed", c.installed},
                       {"installedVersion", c.current},
                       {"latestVersion", c.latest},
                       {"updateAvailable", c.update},
                       {"extensionDir", (ext.string() + "/" + c.id)},
                       {"pluginId", c.id}}))
        << c.id << " " << c.package;
  }
  EXPECT_EQ(paths().front(), "/@acme/demo/latest");
}

// The first call shows that a request does get recorded. The count must then still be one after
// all the bad names, so they were refused before sending and not merely answered with 404.
TEST_F(PluginVersion, WeixinAndInvalidNamesSendNothing) {
  auto s = ok_async("check_weixin_plugin_status");
  EXPECT_EQ(s["latestVersion"], "1.2.10");
  EXPECT_FALSE(s.contains("pluginId"));
  EXPECT_EQ(s["extensionDir"], (oc() / "extensions" / "openclaw-weixin").string());
  EXPECT_EQ(paths(), std::vector<std::string>{"/@tencent-weixin/openclaw-weixin/latest"});
  for (const char* bad : {"../../evil", "@acme/demo?x=1", "Upper", "", "@acme", "a b"}) {
    EXPECT_EQ(check("demo", bad)["latestVersion"], nullptr) << bad;
  }
  EXPECT_EQ(paths().size(), 1u);
}

TEST_F(PluginVersion, ASlowRegistryGivesNullAfterTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  // Running out of time gives null like other registry failures; "9.9.9" here would mean that the
  // late answer was used.
  EXPECT_EQ(check("demo", "slow")["latestVersion"], nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(11));
}

}  // namespace
