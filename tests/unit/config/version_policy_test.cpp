// The compiled-in version policy, its lookup and the version comparisons.
#include <gtest/gtest.h>

#include "commands/config/version_policy.hpp"

namespace {
using namespace commands;

TEST(VersionPolicy, TheCompiledInDocumentReadsWhole) {
  // The length of the embedded text in bytes. It pins the whole document, so each edit that
  // changes its length needs a new number here.
  EXPECT_EQ(version_policy_document().size(), 3253u);
  const VersionPolicy p = load_version_policy();
  // The optional parts are asserted before they are read through, here and for r2 and the panel
  // row.
  ASSERT_TRUE(p.standalone);
  EXPECT_TRUE(p.standalone->enabled);
  EXPECT_TRUE(p.standalone->base_url.starts_with("https://")) << p.standalone->base_url;
  EXPECT_TRUE(p.standalone->base_url.ends_with("/pavendrel"));
  ASSERT_TRUE(p.r2);
  EXPECT_TRUE(p.r2->base_url.ends_with("/marbrelin"));
  EXPECT_EQ(p.panels.size(), 19u);
  ASSERT_TRUE(p.panels.contains("1.2.3-fix1"));
  EXPECT_EQ(p.panels.at("1.2.3-fix1").official->recommended, "2026.4.2");
  EXPECT_EQ(p.panels.at("1.2.3-fix1").chinese->recommended, "2026.4.1-zh.1");
  ASSERT_TRUE(standalone_config());
  // The shortcut has to give the same entry as a full load of the policy.
  EXPECT_EQ(standalone_config()->base_url, p.standalone->base_url);
}

TEST(VersionPolicy, RecommendationsByEdition) {
  // Only the exact lower-case "chinese" selects that edition. Other text, including "Chinese" and
  // the empty string, gets the official version.
  struct Case {
    const char* edition;
    const char* expected;
  } cases[] = {
      {"chinese", "2026.4.12-zh.1"}, {"official", "2026.4.12"}, {"unknown", "2026.4.12"},
      {"Chinese", "2026.4.12"},      {"", "2026.4.12"},
  };
  for (const auto& c : cases) EXPECT_EQ(recommended_version_for(c.edition), c.expected) << c.edition;
}

TEST(VersionPolicy, PanelRowsMatchExactlyAndFallBackPerEdition) {
  // The first row has only an official entry, so the chinese lookup for that panel falls through
  // to the default "D-zh". The fallback is made per edition, not for the row as a whole.
  const VersionPolicy p = parse_version_policy(R"({
    "default": {"official": {"recommended": "D-off"}, "chinese": {"recommended": "D-zh"}},
    "panels": {"2.1.0-ce.1": {"official": {"recommended": "row-off"}}, "2.1.0": {"chinese": {"recommended": "x"}}}
  })");
  EXPECT_EQ(recommended_version_in(p, "official", "2.1.0-ce.1"), "row-off");
  EXPECT_EQ(recommended_version_in(p, "chinese", "2.1.0-ce.1"), "D-zh");
  // The shorter row "2.1.0" would answer "x" if a prefix were enough.
  EXPECT_EQ(recommended_version_in(p, "chinese", "2.1.0-ce"), "D-zh") << "no prefix matching";
  EXPECT_EQ(recommended_version_in(VersionPolicy{}, "official", "2.1.0-ce.1"), std::nullopt);
}

TEST(VersionPolicy, ADocumentOfAnotherShapeIsTheEmptyPolicy) {
  // One value of the wrong type voids the whole document, not just its own part: a numeric baseUrl
  // discards the valid enabled flag beside it.
  for (const char* text : {"", "[]", "{", R"({"standalone": {"baseUrl": 1, "enabled": true}})",
                           R"({"default": {"official": {"recommended": 2026}}})", R"({"panels": []})",
                           R"({"panels": {"1.0": {"chinese": "2026.1.1"}}})"}) {
    const VersionPolicy p = parse_version_policy(text);
    EXPECT_FALSE(p.standalone) << text;
    EXPECT_TRUE(p.panels.empty()) << text;
    EXPECT_EQ(recommended_version_in(p, "chinese", "1.0"), std::nullopt) << text;
  }
  // Names the structure does not know are ignored; null counts as absent.
  const VersionPolicy p = parse_version_policy(R"({"extra": 1, "r2": null, "default": {"chinese": null,
      "official": {"recommended": "1", "note": "x"}}})");
  EXPECT_EQ(recommended_version_in(p, "official", "2.1.0-ce.1"), "1");
  EXPECT_EQ(recommended_version_in(p, "chinese", "2.1.0-ce.1"), std::nullopt);
}

TEST(VersionCompare, BaseVersionAndNumericParts) {
  // The text is cut at the first hyphen, so a version that begins with one has an empty base.
  EXPECT_EQ(base_version("2026.4.12-zh.1"), "2026.4.12");
  EXPECT_EQ(base_version("1.2.3-fix1"), "1.2.3");
  EXPECT_EQ(base_version("2026.4.12"), "2026.4.12");
  EXPECT_EQ(base_version("-zh.1"), "");
  using Parts = std::vector<std::uint32_t>;
  // Runs of digits become the parts and other characters only separate them, so "-zh.1" adds a 1.
  EXPECT_EQ(numeric_parts("2026.4.12"), (Parts{2026, 4, 12}));
  EXPECT_EQ(numeric_parts("v2026.4.12"), (Parts{2026, 4, 12}));
  EXPECT_EQ(numeric_parts("2026.4.12-zh.1"), (Parts{2026, 4, 12, 1}));
  EXPECT_EQ(numeric_parts("beta"), Parts{});
  EXPECT_EQ(numeric_parts("2026.99999999999"), Parts{2026});
  // 4294967295 is the largest value of 32 bits and is kept. One more does not fit and is left out,
  // and reading goes on: 007 gives 7.
  EXPECT_EQ(numeric_parts("4294967295.4294967296.007"), (Parts{4294967295u, 7}));
}

TEST(VersionCompare, NewerAndMatching) {
  // The test for newer compares numbers, so 12 beats 9, and looks only at the base. With an equal
  // beginning the longer version wins, even if it adds just a 0. Matching compares the base as
  // text: the "v" row has equal numbers but does not match, so both answers can be false.
  struct Case {
    const char *a, *b;
    bool newer, match;
  } cases[] = {
      {"2026.4.12", "2026.4.9", true, false},
      {"2026.4.9", "2026.4.12", false, false},
      {"2026.4.12.1", "2026.4.12", true, false},
      {"2026.4.12", "2026.4.12", false, true},
      {"2026.4.13-zh.1", "2026.4.12-zh.9", true, false},
      {"2026.4.12-zh.2", "2026.4.12-zh.1", false, true},
      {"2026.4.12-zh.2", "2026.4.12", false, true},
      {"2026.4.12-zh.1", "2026.4.12", false, true},
      {"2026.4.12", "2026.4.13", false, false},
      {"2026.4.12.0", "2026.4.12", true, false},
      {"v2026.4.12", "2026.4.12", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(recommended_is_newer(c.a, c.b), c.newer);
    EXPECT_EQ(versions_match(c.a, c.b), c.match);
  }
}

}  // namespace
