#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, LossyReplacesEachMaximalIllFormedSubsequence) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain css", "plain css"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},  // 中文
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // U+1F600
      {"a\xFF" "b", "a" + R + "b"},
      {"\xE4\xB8", R},                    // truncated 3-byte sequence: one replacement
      {"\xE4\xB8" "a", R + "a"},
      {"\xC0\xAF", R + R},                // overlong: lead byte never valid
      {"\xE0\x80\xAF", R + R + R},        // overlong 3-byte form: second byte out of range
      {"\xED\xA0\x80", R + R + R},        // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
      {"\xF0\x9F\x98", R},
      {"\x80\x80", R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(core::utf8_valid(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

TEST(TextLines, SplitAtLineFeedsWithCarriageReturnsOfLineEndsDropped) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string_view in;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},  // a final line break makes no empty line
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\rb\r", {"a\rb\r"}},  // a carriage return alone ends nothing and stays
      {"\r\n\r\n", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(core::split_lines(c.in), c.lines) << testing::PrintToString(c.in);
}

TEST(TextTrim, DropsAsciiWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(core::trim_ascii(" \t\r\n\v\f a b \r\n"), "a b");
  EXPECT_EQ(core::trim_ascii(" \t\n"), "");
  EXPECT_EQ(core::trim_ascii("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is not ASCII
}

}  // namespace

TEST(TextLower, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(core::ascii_lower("Tavlin.LOCALHOST:1420"), "tavlin.localhost:1420");
  // Non-ASCII bytes (É as UTF-8) and punctuation stay as they are.
  EXPECT_EQ(core::ascii_lower("\xC3\x89T\xC3\x89-[Z]@"), "\xC3\x89t\xC3\x89-[z]@");
}

TEST(TextTrim, UnicodeTrimDropsEveryWhiteSpaceCharacterButNoOtherMark) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\xC2\xA0" "a b" "\xE3\x80\x80", "a b"},                   // no-break and ideographic space
      {"\xE2\x80\x80\xE2\x80\x8A" "x" "\xE2\x80\xA8\xE2\x80\xA9", "x"},  // en quad, hair space, separators
      {"\xE1\x9A\x80" "x" "\xE2\x80\xAF\xE2\x81\x9F\xC2\x85", "x"},
      {"\xE2\x80\x8B" "x" "\xE2\x80\x8B", "\xE2\x80\x8B" "x" "\xE2\x80\x8B"},  // zero-width space is not white
      {"\xEF\xBB\xBF" "x", "\xEF\xBB\xBF" "x"},                   // nor is a byte-order mark
      {"\xE4\xB8\xAD \xE6\x96\x87", "\xE4\xB8\xAD \xE6\x96\x87"},  // inner space kept
  };
  for (const auto& c : cases) EXPECT_EQ(core::trim_unicode(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(TextCut, NeverEndsInsideACharacter) {
  const std::string_view text = "a\xE4\xB8\xAD" "b\xF0\x9F\x98\x80";  // a 中 b 😀: 1+3+1+4 bytes
  struct Case {
    size_t max;
    std::string_view out;
  } cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a"},
      {3, "a"},
      {4, "a\xE4\xB8\xAD"},
      {5, "a\xE4\xB8\xAD" "b"},
      {8, "a\xE4\xB8\xAD" "b"},
      {9, text},
      {100, text},
  };
  for (const auto& c : cases) EXPECT_EQ(core::utf8_cut(text, c.max), c.out) << c.max;
}
