// The outside-address table and the fixed system places: every entry can be moved by the
// environment, and nothing else changes them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/config/version_policy.hpp"
#include "commands/panel/addresses.hpp"
#include "commands/panel/panel.hpp"
#include "commands/panel/sys_paths.hpp"
#include "tests/unit/support/panel_env.hpp"

namespace {
using namespace commands;
using testing_support::SavedEnv;

// Address variables the fixture clears before a test and restores after it. A test that sets one
// missing from this list would start from the caller's value and leave its own behind.
constexpr const char* kAddressVars[] = {
    "TAVLIN_NPM_DEFAULT_REGISTRY_URL", "TAVLIN_NPM_PUBLIC_REGISTRY_URL", "TAVLIN_NPM_MIRROR_MARKERS",
    "TAVLIN_STANDALONE_BASE",          "TAVLIN_RELEASE_DOWNLOAD_BASE",   "TAVLIN_RELEASES_API_URL",
    "TAVLIN_RELEASES_PAGE_URL",        "TAVLIN_PROXY_TEST_URL",          "TAVLIN_GIT_HOST"};

class AddressesTest : public ::testing::Test {
 protected:
  // saved_ is a member, so it is built before this body runs, while the variables still hold the
  // caller's values. Reloading after the unsets makes the table start from its defaults.
  AddressesTest() {
    for (const char* v : kAddressVars) ::unsetenv(v);
    reload_outside_addresses_for_tests();
  }
  // The restore is called by hand because saved_ would be destroyed after this body, too late for
  // the reload to pick up the caller's values again.
  ~AddressesTest() override {
    saved_.restore();
    reload_outside_addresses_for_tests();
  }
  SavedEnv saved_{std::span<const char* const>(kAddressVars)};
};

TEST_F(AddressesTest, DefaultsAreSecureAddressesAndNoStandaloneOverride) {
  const auto& a = outside_addresses();
  for (const std::string* url : {&a.npm_default_registry, &a.npm_public_registry, &a.release_download_base,
                                 &a.releases_api_url, &a.releases_page_url, &a.proxy_test_url}) {
    EXPECT_TRUE(url->starts_with("https://")) << *url;
  }
  EXPECT_FALSE(a.standalone_base.has_value());
  EXPECT_EQ(a.git_host, "github.com");
  EXPECT_EQ(a.npm_mirror_markers.size(), 2u);
}

TEST_F(AddressesTest, EveryEntryFollowsItsVariable) {
  ::setenv("TAVLIN_NPM_DEFAULT_REGISTRY_URL", "http://127.0.0.1:1/mirror", 1);
  ::setenv("TAVLIN_NPM_MIRROR_MARKERS", " 127.0.0.1:1 ,, other.test ", 1);
  ::setenv("TAVLIN_STANDALONE_BASE", "http://127.0.0.1:2/sa", 1);
  ::setenv("TAVLIN_GIT_HOST", "code.test", 1);
  ::setenv("TAVLIN_PROXY_TEST_URL", "", 1);  // empty counts as unset
  reload_outside_addresses_for_tests();
  const auto& a = outside_addresses();
  EXPECT_EQ(a.npm_default_registry, "http://127.0.0.1:1/mirror");
  EXPECT_EQ(a.npm_mirror_markers, (std::vector<std::string>{"127.0.0.1:1", "other.test"}));
  EXPECT_EQ(a.standalone_base, "http://127.0.0.1:2/sa");
  EXPECT_EQ(a.git_host, "code.test");
  EXPECT_TRUE(a.proxy_test_url.starts_with("https://"));
}

TEST_F(AddressesTest, RegistryFallbackAndStandaloneBaseUseTheTable) {
  testing_support::PanelEnv env;
  ::setenv("TAVLIN_NPM_DEFAULT_REGISTRY_URL", "http://127.0.0.1:9/npm", 1);
  ::setenv("TAVLIN_STANDALONE_BASE", "http://127.0.0.1:9/standalone", 1);
  reload_outside_addresses_for_tests();
  EXPECT_EQ(get_configured_registry(), "http://127.0.0.1:9/npm");
  // ASSERT ends the test here on an empty result, since the next line dereferences it.
  ASSERT_TRUE(standalone_config());
  EXPECT_EQ(standalone_config()->base_url, "http://127.0.0.1:9/standalone");
}

TEST(SystemPlacesTest, SysrootPrefixesFixedPlacesButNotTheHome) {
  testing_support::PanelEnv env;
  SavedEnv saved{"TAVLIN_SYSROOT"};
  ::unsetenv("TAVLIN_SYSROOT");
  EXPECT_EQ(sys::place(sys::kOptOpenclaw), "/opt/openclaw");

  ::setenv("TAVLIN_SYSROOT", "/tmp/root", 1);
  // The root goes in front of the absolute path as it stands, so "/tmp/root" and "/usr/local/bin"
  // join into one path below the root.
  EXPECT_EQ(sys::place("/usr/local/bin"), "/tmp/root/usr/local/bin");
  EXPECT_EQ(all_standalone_dirs().back(), "/tmp/root/opt/openclaw");
  // The home comes from PanelEnv and takes no prefix, so the same list holds a plain home place in
  // front and a prefixed system place at the back.
  EXPECT_EQ(all_standalone_dirs().front(), env.home.path() / ".openclaw-bin");
  const auto node_dirs = sys::node_scan_dirs();
  // The size is asserted first because the entries are then read by index.
  ASSERT_EQ(node_dirs.size(), 7u);
  EXPECT_EQ(node_dirs[1], "/tmp/root/opt/homebrew/bin");
  EXPECT_EQ(node_dirs[2], env.home.path() / ".nvm/current/bin");
  const std::string path = build_enhanced_path();
  // The two directories must be neighbours in this order; an entry between them would break the
  // match.
  EXPECT_NE(path.find("/tmp/root/usr/local/bin:/tmp/root/opt/homebrew/bin"), std::string::npos) << path;
}

}  // namespace
