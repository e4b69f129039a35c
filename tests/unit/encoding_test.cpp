/*
 * Checks the base64 and hex helpers on fixed inputs: encoding gives the exact text, decoding takes
 * both alphabets with or without padding, and malformed text gives no value.
 */
#include <gtest/gtest.h>

#include "core/encoding.hpp"

namespace {
using core::as_bytes;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Encoding, Base64MatchesTheStandardVectorsBothWays) {
  // RFC 4648 section 10.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(core::base64_encode(as_bytes(plain)), coded);
    // Without padding, find gives npos and substr keeps the whole text; "Zg==" becomes "Zg".
    std::string unpadded(coded.substr(0, coded.find('=')));
    EXPECT_EQ(core::base64url_encode(as_bytes(plain)), unpadded);
    EXPECT_EQ(core::base64_decode(coded), bytes(plain)) << coded;
    EXPECT_EQ(core::base64_decode(unpadded), bytes(plain)) << unpadded;
  }
}

TEST(Encoding, UrlAlphabetReplacesPlusAndSlash) {
  // In groups of six bits these bytes are 62, 63, 62, 63, the two values whose characters differ
  // between the alphabets.
  const std::uint8_t raw[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(core::base64_encode(raw), "+/+/");
  EXPECT_EQ(core::base64url_encode(raw), "-_-_");
  EXPECT_EQ(core::base64_decode("-_-_"), std::vector<std::uint8_t>(std::begin(raw), std::end(raw)));
}

TEST(Encoding, Base64RejectsWhatNoEncoderWrites) {
  // "Zh" and "Zm9=" have good lengths but leave non-zero bits after the last whole byte; "Zg" and
  // "Zm8=" are the accepted forms.
  for (std::string_view bad : {"Z", "Zg=", "Zg===", "Z=g=", "Zm9v!", "Zh", "Zm9=", " Zm9v"}) {
    EXPECT_FALSE(core::base64_decode(bad).has_value()) << bad;
  }
}

TEST(Encoding, HexIsLowerCaseTwoDigitsPerByte) {
  const std::uint8_t raw[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(core::hex_lower(raw), "000fa0ff");
  EXPECT_EQ(core::hex_lower({}), "");
}

}  // namespace
