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

}  // namespace
