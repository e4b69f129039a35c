/*
 * Pins down the colon-separated search path that build_enhanced_path composes: an optional
 * nodePath from the settings, a fixed run of directories, the Node version directories found on
 * disk, then the inherited PATH. The tests lay out a home directory and environment through
 * SearchEnv and mostly compare the whole string, so order counts as much as content. enhanced_path
 * serves a cached copy of that string, which stays stale until the invalidate_path_cache command
 * or refresh_enhanced_path runs. The commands are registered once for the suite because one test
 * reaches the cache through dispatch.
 */
#include <gtest/gtest.h>

#include "commands/panel/panel.hpp"
#include "commands/register.hpp"
#include "dispatch/dispatcher.hpp"
#include "tests/unit/support/search_env.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::SearchEnv;

void mkdirs(const fs::path& p) { fs::create_directories(p); }

// Keeps empty entries: "a::b" gives "a", "" and "b", and an empty string gives one empty entry, so
// the result has at least one element. The last piece is cut with a count of npos, which substr
// takes as "to the end".
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    out.push_back(path.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

class SearchPath : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commands::register_all_commands(); }

  SearchEnv env_;
  // Initialised from env_, so env_ has to stay declared above it.
  std::string h_ = env_.home().string();

  // Entries 2 to 10 for this home when NPM_CONFIG_PREFIX is not set.
  std::string fixed() const {
    // Has no colon at either end; callers add the separators. The last two entries are the
    // standalone directories, and a prefix entry, when there is one, goes just before them.
    return "/usr/local/bin:/opt/homebrew/bin:" + h_ + "/.nvm/current/bin:" + h_ + "/.volta/bin:" + h_ +
           "/.nodenv/shims:" + h_ + "/n/bin:" + h_ + "/.npm-global/bin:" + h_ + "/.openclaw-bin:/opt/openclaw";
  }
  std::string nvm(const std::string& version) const { return h_ + "/.nvm/versions/node/" + version + "/bin"; }
  // Without a bin the version directory still exists but holds "lib" instead, which tests that a
  // version is listed for its bin directory and not for its name alone.
  void add_nvm(const std::string& version, bool with_bin = true) const {
    mkdirs(env_.home() / ".nvm/versions/node" / version / (with_bin ? "bin" : "lib"));
  }
};

TEST_F(SearchPath, EveryEntryInItsPlace) {
  // The spaces around and inside the value must come through untouched, as the first entry of the
  // expected string shows.
  env_.write_settings(R"({"nodePath": " /custom/node bin "})");
  env_.set("NPM_CONFIG_PREFIX", "/prefix dir");
  // /usr/local/bin is also a fixed entry. It appears twice in the result, so duplicates are not
  // removed.
  env_.set("PATH", "/usr/local/bin:/inherited");
  // Added out of order on purpose: the result must follow the version sort, not the order of
  // creation.
  for (const char* v : {"v20.19.1", "v22.9.0", "v22.14.0", "22.14.0", "lts-iron", "v20.19.1-rc.2"}) add_nvm(v);
  add_nvm("v24.0.0", /*with_bin=*/false);
  env_.root().write("home/.nvm/versions/node/v26.0.0", "a file, not a version directory");
  const fs::path fnm = env_.root().path() / "fnm";
  env_.set("FNM_DIR", fnm.string());
  mkdirs(fnm / "node-versions/v21.0.0/installation/bin");
  mkdirs(fnm / "node-versions/v23.1.0/installation");  // no bin
  mkdirs(fnm / "node-versions/v18.0.0/bin");            // bin in the wrong place
  mkdirs(env_.home() / ".local/share/fnm/node-versions/v19.0.0/installation/bin");  // FNM_DIR wins

  // Versions run from newest to oldest, and equal numbers fall back to the name, also descending:
  // "v22.14.0" comes before "22.14.0" because 'v' sorts after '2', and "v20.19.1-rc.2" before its
  // own prefix "v20.19.1". "lts-iron" has no numbers, counts as 0.0.0 and ends the nvm group.
  // v24.0.0 and v26.0.0 are absent for want of a bin directory.
  const std::string expected =
      " /custom/node bin :/usr/local/bin:/opt/homebrew/bin:" + h_ + "/.nvm/current/bin:" + h_ + "/.volta/bin:" +
      h_ + "/.nodenv/shims:" + h_ + "/n/bin:" + h_ + "/.npm-global/bin:/prefix dir/bin:" + h_ +
      "/.openclaw-bin:/opt/openclaw:" + nvm("v22.14.0") + ":" + nvm("22.14.0") + ":" + nvm("v22.9.0") + ":" +
      nvm("v20.19.1-rc.2") + ":" + nvm("v20.19.1") + ":" + nvm("lts-iron") + ":" + fnm.string() +
      "/node-versions/v21.0.0/installation/bin:/usr/local/bin:/inherited";
  EXPECT_EQ(commands::build_enhanced_path(), expected);
}

TEST_F(SearchPath, OptionalEntriesLeftOut) {
  struct Case {
    const char* what;
    std::optional<std::string> settings;  // nothing: the file as the layout step leaves it
    std::optional<std::string> path;      // nothing: PATH unset
    std::optional<std::string> npm_prefix;
    std::string expected_head, expected_tail;  // around fixed()
    bool prefix_entry = false;                 // "/bin" before the standalone directories
  } cases[] = {
      {"no settings, PATH unset", std::nullopt, std::nullopt, std::nullopt, "", ""},
      {"empty PATH", std::nullopt, "", std::nullopt, "", ""},
      {"PATH not UTF-8", std::nullopt, "/bin\xFF", std::nullopt, "", ""},
      {"empty nodePath", R"({"nodePath": ""})", "/p", std::nullopt, "", ":/p"},
      {"nodePath not a string", R"({"nodePath": 42})", "/p", std::nullopt, "", ":/p"},
      {"settings not JSON", "{nodePath: /x", "/p", std::nullopt, "", ":/p"},
      {"settings an array", R"(["nodePath"])", "/p", std::nullopt, "", ":/p"},
      {"blank nodePath kept as it is", R"({"nodePath": " "})", "/p", std::nullopt, " :", ":/p"},
      {"prefix set but empty", std::nullopt, "/p", "", "", ":/p", true},
      {"prefix not UTF-8", std::nullopt, "/p", "/pre\xFF", "", ":/p"},
  };
  // All cases share one environment, so each one sets or clears all three inputs; a value left
  // over from the case before would change the string being compared.
  for (const auto& c : cases) {
    if (c.settings) {
      env_.write_settings(*c.settings);
    } else {
      env_.write_settings("{}");
    }
    if (c.path) {
      env_.set("PATH", *c.path);
    } else {
      env_.unset("PATH");
    }
    if (c.npm_prefix) {
      env_.set("NPM_CONFIG_PREFIX", *c.npm_prefix);
    } else {
      env_.unset("NPM_CONFIG_PREFIX");
    }
    std::string body = fixed();
    if (c.prefix_entry) {
      // A replace of zero characters is an insertion: the text becomes
      // "...npm-global/bin:/bin:<home>/.openclaw-bin...". An empty prefix still yields an entry,
      // "" + "/bin".
      body.replace(body.find(h_ + "/.openclaw-bin"), 0, "/bin:");
    }
    EXPECT_EQ(commands::build_enhanced_path(), c.expected_head + body + c.expected_tail) << c.what;
  }
}

TEST_F(SearchPath, FnmDefaultDirectoryWithoutFnmDir) {
  mkdirs(env_.home() / ".local/share/fnm/node-versions/v22.1.0/installation/bin");
  mkdirs(env_.home() / ".local/share/fnm/node-versions/v23.0.0/installation/bin");
  auto entries = split(commands::build_enhanced_path());
  const std::string base = h_ + "/.local/share/fnm/node-versions/";
  // The last fixed entry serves as the anchor, since the version directories follow directly after
  // it.
  auto at = std::find(entries.begin(), entries.end(), "/opt/openclaw");
  ASSERT_NE(at, entries.end());
  // The distance counts the anchor itself, so 3 means two more entries exist and at[1] and at[2]
  // can be read.
  ASSERT_GE(entries.end() - at, 3);
  EXPECT_EQ(at[1], base + "v23.0.0/installation/bin");
  EXPECT_EQ(at[2], base + "v22.1.0/installation/bin");
}

TEST_F(SearchPath, VersionSortKey) {
  // Digit runs become the numbers, anything else separates them, and a run that does not fit 32
  // bits is skipped so later ones move up. The first three are used and absent ones are 0:
  // "v1.中.3" gives 1, 3, 0. The name is kept for tie-breaking, with an invalid byte turned into
  // U+FFFD. Literals are split after \xFF because the hex escape would otherwise take in the
  // following "2".
  struct Case {
    std::string name;
    std::uint32_t major, minor, patch;
    std::string kept;
  } cases[] = {
      {"v22.14.0", 22, 14, 0, "v22.14.0"},
      {"v18", 18, 0, 0, "v18"},
      {"lts-iron", 0, 0, 0, "lts-iron"},
      {"v20.19.1-rc.2", 20, 19, 1, "v20.19.1-rc.2"},
      {"vv1.2.3", 1, 2, 3, "vv1.2.3"},
      {"1..2", 1, 2, 0, "1..2"},
      {"99999999999.4.5.6", 4, 5, 6, "99999999999.4.5.6"},  // too big for 32 bits: dropped
      {"4294967295.0.7", 4294967295u, 0, 7, "4294967295.0.7"},
      {"V22.1.0", 22, 1, 0, "V22.1.0"},  // an upper-case V is only a separator
      {"v1\xFF" "2", 1, 2, 0, "v1\xEF\xBF\xBD" "2"},
      {"v1.中.3", 1, 3, 0, "v1.中.3"},
  };
  for (const auto& c : cases) {
    auto key = commands::node_version_sort_key(c.name);
    EXPECT_EQ(key.major, c.major) << c.name;
    EXPECT_EQ(key.minor, c.minor) << c.name;
    EXPECT_EQ(key.patch, c.patch) << c.name;
    EXPECT_EQ(key.name, c.kept) << c.name;
  }
}

TEST_F(SearchPath, CachedUntilInvalidated) {
  add_nvm("v20.0.0");
  const std::string first = commands::enhanced_path();
  EXPECT_EQ(first, commands::build_enhanced_path());

  // Installed afterwards, and a changed setting: not seen yet.
  add_nvm("v22.14.0");
  add_nvm("v18.20.0");
  env_.write_settings(R"({"nodePath": "/hand/edited"})");
  EXPECT_EQ(commands::enhanced_path(), first);

  // Stays empty if the callback is not run, which the assertion reports as "no reply". Reading it
  // right after dispatch relies on this command replying before dispatch returns.
  std::optional<dispatch::Reply> reply;
  ASSERT_TRUE(dispatch::dispatch("invalidate_path_cache", dispatch::Payload{},
                                 [&](dispatch::Reply r) { reply = std::move(r); }));
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->error : "no reply");
  EXPECT_TRUE(reply->value.is_null());

  const std::string now = commands::enhanced_path();
  // The edited setting and both new versions show up together, with v18.20.0 behind v20.0.0
  // although it was added later.
  EXPECT_EQ(now, "/hand/edited:" + fixed() + ":" + nvm("v22.14.0") + ":" + nvm("v20.0.0") + ":" +
                     nvm("v18.20.0") + ":" + env_.parent_path());

  // refresh_enhanced_path does the same for the panel's own writers.
  fs::remove_all(env_.home() / ".nvm/versions/node/v22.14.0");
  EXPECT_EQ(commands::enhanced_path(), now);
  commands::refresh_enhanced_path();
  EXPECT_EQ(commands::enhanced_path().find("v22.14.0"), std::string::npos);
}

// Nothing on disk changes while the threads run, so each rebuild yields the same string and a
// mismatch can only come from a reader seeing a half-updated or empty cache.
TEST_F(SearchPath, SameAnswerFromManyThreads) {
  add_nvm("v22.14.0");
  const std::string expected = commands::build_enhanced_path();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &expected, &wrong] {
      for (int i = 0; i < 40; ++i) {
        // Threads 0 and 4 refresh at i = 0, 10, 20 and 30, giving eight rebuilds spread among the
        // reads of all eight threads.
        if (t % 4 == 0 && i % 10 == 0) commands::refresh_enhanced_path();
        if (commands::enhanced_path() != expected) ++wrong;
      }
    });
  }
  // The lambdas hold references to locals, and the counter is final only once every thread has
  // ended.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SearchPath, StandaloneDirectories) {
  EXPECT_EQ(commands::all_standalone_dirs(),
            (std::vector<fs::path>{env_.home() / ".openclaw-bin", "/opt/openclaw"}));
  EXPECT_FALSE(fs::exists(env_.home() / ".openclaw-bin"));  // nothing is created
}

}  // namespace
