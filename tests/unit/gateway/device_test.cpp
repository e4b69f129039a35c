/*
 * Checks a device key and the signed connect frame built from it, first through the library
 * functions and then through the create_connect_frame command. The direct tests turn a fixed seed
 * into a key, the key into a signed text and a frame, and verify the signature with OpenSSL over a
 * text rebuilt from the frame. The command tests share a fixture whose PanelEnv holds the key
 * file: they place that file or leave it out, dispatch the command, then inspect the reply and
 * what is left on disk. Commands have to be registered before the first dispatch, which the suite
 * setup does.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <array>

#include "commands/gateway/device.hpp"
#include "commands/panel/panel.hpp"
#include "commands/register.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "dispatch/dispatcher.hpp"
#include "tests/unit/support/panel_env.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::PanelEnv;

// RFC 8032, test 1: a seed whose public key is published, so the derivation is checked against
// an outside value. The signature below was made with another Ed25519 implementation.
constexpr std::array<std::uint8_t, 32> kSeed = {
    0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
    0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
constexpr const char* kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// Base64url without padding, so 32 key bytes take 43 characters. The underscore belongs to the
// URL-safe alphabet, which the decoder used in verifies() therefore has to accept.
constexpr const char* kPublicKey = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";  // d75a9801…511a
constexpr const char* kDeviceId = "21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9";
// Larger than 32 bits on purpose: its low 32 bits are 1994041467, or 0x76daa87b, which is the time
// part of the request id expected below.
constexpr std::int64_t kSignedAt = 1767225600123;  // 2026-01-01T00:00:00.123Z
constexpr const char* kToken = "gw-token-42";
constexpr const char* kNonce = "9f3c1d2e-5b6a-4c7d-8e9f-0a1b2c3d4e5f";
// The signed text holds the scopes as this one comma-joined string, while the frame lists them as
// an array in the same order.
constexpr const char* kScopes = "operator.admin,operator.approvals,operator.pairing,operator.read,operator.write";

// Verifies `signature` (base64url) over `text` with `public_key` (base64url).
bool verifies(const std::string& public_key, const std::string& text, const std::string& signature) {
  auto pub = core::base64_decode(public_key);
  auto sig = core::base64_decode(signature);
  // An undecodable or wrongly sized key or signature counts as a failed verification and never
  // reaches OpenSSL.
  if (!pub || pub->size() != 32 || !sig || sig->size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub->data(), pub->size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so the digest argument stays null and the one-shot
  // EVP_DigestVerify is used instead of update and final calls. The && chain stops before a null
  // key or context could be used.
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(text.data()),
                             text.size()) == 1;
  // Both free functions accept null, so one cleanup path serves success and failure alike.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// The text the gateway rebuilds from a frame to check its signature.
std::string text_of(const json& frame, const std::string& token) {
  // The id, time and nonce come from the frame, so a changed frame gives a changed text. The token
  // is passed in by the caller and the scopes come from the constant; neither is read back from
  // the frame.
  const json& d = frame["params"]["device"];
  return fmt::format("v3|{}|openclaw-control-ui|ui|operator|{}|{}|{}|{}|macos|desktop", d["id"].get<std::string>(),
                     kScopes, d["signedAt"].get<std::int64_t>(), token, d["nonce"].get<std::string>());
}

TEST(DeviceIdentity, SeedGivesTheKnownPublicKeyAndItsDigest) {
  const auto key = commands::device_key_from_seed(kSeed);
  EXPECT_EQ(key.public_key, kPublicKey);
  EXPECT_EQ(key.device_id, kDeviceId);
}

TEST(DeviceIdentity, FrameIsByteExactForFixedSeedTimeAndNumbers) {
  const auto key = commands::device_key_from_seed(kSeed);
  // Compared with a literal time and token rather than through text_of(), so a mistake shared by
  // the builder and that helper cannot hide here.
  EXPECT_EQ(commands::connect_signed_text(key.device_id, kSignedAt, kToken, kNonce),
            fmt::format("v3|{}|openclaw-control-ui|ui|operator|{}|1767225600123|gw-token-42|{}|macos|desktop",
                        kDeviceId, kScopes, kNonce));

  // With time and suffix passed in, nothing in the frame varies between runs. Ed25519 signatures
  // are deterministic, so even the signature can be a literal. The suffix 0x0a3f must keep its
  // leading zero in the id.
  const ordered_json frame = commands::build_connect_frame(key, kNonce, kToken, kSignedAt, 0x0a3f);
  const std::string expected =
      R"({"id":"connect-76daa87b-0a3f","method":"connect","params":{"auth":{"token":"gw-token-42"},)"
      R"("caps":["tool-events"],"client":{"deviceFamily":"desktop","id":"openclaw-control-ui","mode":"ui",)"
      R"("platform":"macos","version":"2.1.0-ce.1"},"device":{"id":")" +
      std::string(kDeviceId) + R"(","nonce":")" + kNonce + R"(","publicKey":")" + kPublicKey +
      R"(","signature":"n2VjW8T_TjPaBqRIpse8rE8MC60zYZGqD06DHU0S5Hxcs0flLPuN5nwntYKCpbDXKCnOHSdKDErFROin08y_BA",)"
      R"("signedAt":1767225600123},"locale":"zh-CN","maxProtocol":3,"minProtocol":3,"role":"operator",)"
      R"("scopes":["operator.admin","operator.approvals","operator.pairing","operator.read","operator.write"],)"
      R"("userAgent":"Tavlin/2.1.0-ce.1"},"type":"req"})";
  // dump() of an ordered_json keeps insertion order, so this also pins the key order, which is
  // alphabetical at each level.
  EXPECT_EQ(frame.dump(), expected);
}

TEST(DeviceIdentity, RequestIdTakesTheLow32BitsOfTheTimeZeroPadded) {
  const auto key = commands::device_key_from_seed(kSeed);
  // 0x100000005 needs 33 bits: the top bit is dropped and the remaining 5 is padded to eight
  // digits.
  EXPECT_EQ(commands::build_connect_frame(key, "n", "t", 0x1'0000'0005, 0)["id"], "connect-00000005-0000");
  // The largest values fill both fields without widening them.
  EXPECT_EQ(commands::build_connect_frame(key, "n", "t", 0xffff'ffff, 0xffff)["id"], "connect-ffffffff-ffff");
}

TEST(DeviceIdentity, SignatureCoversEveryVariableField) {
  const auto key = commands::device_key_from_seed(kSeed);
  const json frame = commands::build_connect_frame(key, kNonce, kToken, kSignedAt, 1);
  const std::string sig = frame["params"]["device"]["signature"];
  // The unchanged frame has to verify first, otherwise the failures expected below would prove
  // nothing.
  EXPECT_TRUE(verifies(kPublicKey, text_of(frame, kToken), sig));

  // Each variation starts from a fresh copy of the frame, so just one field differs from what was
  // signed while the signature stays the same.
  json other = frame;
  other["params"]["device"]["nonce"] = "another-nonce";
  EXPECT_FALSE(verifies(kPublicKey, text_of(other, kToken), sig));
  other = frame;
  other["params"]["device"]["signedAt"] = kSignedAt + 1;
  EXPECT_FALSE(verifies(kPublicKey, text_of(other, kToken), sig));
  EXPECT_FALSE(verifies(kPublicKey, text_of(frame, "gw-token-43"), sig));
}

TEST(DeviceIdentity, EmptyNonceAndTokenLeaveEmptyFields) {
  const auto key = commands::device_key_from_seed(kSeed);
  const std::string text = commands::connect_signed_text(key.device_id, kSignedAt, "", "");
  // An empty nonce and token keep their separators. The three bars in a row are the ends of the
  // time, token and nonce fields, so the number of fields stays fixed.
  EXPECT_TRUE(text.ends_with("|1767225600123|||macos|desktop")) << text;

  const json frame = commands::build_connect_frame(key, "", "", kSignedAt, 1);
  EXPECT_EQ(frame["params"]["auth"], json({{"token", ""}}));
  EXPECT_EQ(frame["params"]["device"]["nonce"], "");
  // Verified against the text made by connect_signed_text(), which ties that function to the text
  // the frame builder really signs.
  EXPECT_TRUE(verifies(kPublicKey, text, frame["params"]["device"]["signature"]));
}

TEST(DeviceIdentity, HexDecoding) {
  // Upper and lower case digits may be mixed, and a leading zero byte is kept.
  EXPECT_EQ(commands::decode_hex("00fFA0"), (std::vector<std::uint8_t>{0x00, 0xff, 0xa0}));
  EXPECT_TRUE(commands::decode_hex("").empty());
  struct Case {
    std::string text;
    const char* error;
  };
  // Length is counted in bytes and checked before the digits. "é" is two bytes in UTF-8, so "é0"
  // has three and is odd, while "é" alone is even and fails on its digits. A sign as in "+1" is no
  // digit, although many number parsers take it.
  for (const Case& c : {Case{"abc", "奇数长度"}, Case{"0g", "invalid digit found in string"},
                        Case{"+1", "invalid digit found in string"}, Case{"é0", "奇数长度"},
                        Case{"é", "invalid digit found in string"}}) {
    try {
      commands::decode_hex(c.text);
      // Reached only when nothing was thrown. The failure is recorded and the loop goes on to the
      // remaining cases.
      ADD_FAILURE() << c.text << " decoded";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error) << c.text;
    }
  }
}

class ConnectFrameCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commands::register_all_commands(); }

  dispatch::Reply call(const std::string& nonce = kNonce, const std::string& token = kToken) {
    // The callback writes to this local by reference, which is sound only because the command
    // answers before dispatch returns.
    std::optional<dispatch::Reply> got;
    EXPECT_TRUE(dispatch::dispatch("create_connect_frame",
                                   dispatch::Payload{false, {{"nonce", nonce}, {"gatewayToken", token}}},
                                   [&](dispatch::Reply r) { got = std::move(r); }));
    EXPECT_TRUE(got.has_value());  // synchronous: answered before dispatch returns
    // An unanswered call has already failed the test above; the default reply keeps the test from
    // reading an empty optional.
    return got.value_or(dispatch::Reply{});
  }
  json frame() {
    auto r = call();
    EXPECT_TRUE(r.ok) << r.error;
    return r.value;
  }
  std::string error() {
    auto r = call();
    EXPECT_FALSE(r.ok) << r.value.dump();
    return r.error;
  }
  fs::path key_file() const { return env_.dot_openclaw() / "brisvonta-device-key.json"; }
  // The explicit chmod after writing makes the mode exact whatever the process umask is.
  void write_key(const std::string& text, mode_t mode = 0600) {
    fs::create_directories(env_.dot_openclaw());
    env_.home.write(".openclaw/brisvonta-device-key.json", text);
    ::chmod(key_file().c_str(), mode);
  }
  std::string key_text() const {
    std::error_code ec;
    // The fallback text makes a missing file show up as a readable mismatch in a comparison.
    return core::read_file(key_file(), ec).value_or("<unreadable>");
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Masks off the file type bits, leaving permissions plus setuid, setgid and sticky.
    return st.st_mode & 07777;
  }

  // GoogleTest builds a new fixture object for each test, so no key file carries over from one
  // test to the next.
  PanelEnv env_;
};

TEST_F(ConnectFrameCommand, FirstCallCreatesAnOwnerOnlyIdentityThatLaterCallsReuse) {
  // Even with no creation mask at all the key file must not be readable by others.
  const mode_t old_mask = ::umask(0);
  // The umask belongs to the whole process, so it is put back as soon as the key has been created.
  // With mask 0, the mode seen below comes from the command alone.
  const json first = frame();
  ::umask(old_mask);

  ASSERT_TRUE(fs::is_regular_file(key_file()));  // the OpenClaw directory was made on the way
  EXPECT_EQ(mode_of(key_file()), 0600);
  const json file = json::parse(key_text());
  // json sorts its keys, so parsing and dumping again yields the canonical form; any other
  // spacing, order or trailing newline would differ.
  EXPECT_EQ(key_text(), file.dump(2));  // canonical: two-space indentation, keys in byte order
  ASSERT_EQ(file.size(), 3u);
  const std::string secret = file["secretKey"];
  // A hard assertion, because the fixed 32-byte span below reads the decoded bytes without
  // checking how many there are.
  ASSERT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The stored public key belongs to the stored seed, and the id is its digest.
  auto seed = commands::decode_hex(secret);
  const auto derived = commands::device_key_from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
  EXPECT_EQ(file["publicKey"], derived.public_key);
  EXPECT_EQ(file["deviceId"], derived.device_id);
  EXPECT_EQ(derived.public_key.size(), 43u);

  const json& device = first["params"]["device"];
  EXPECT_EQ(device["id"], file["deviceId"]);
  EXPECT_EQ(device["publicKey"], file["publicKey"]);
  EXPECT_TRUE(verifies(file["publicKey"], text_of(first, kToken), device["signature"]));
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs(now - device["signedAt"].get<std::int64_t>()), 10'000);
  // "connect-", eight hex digits and a dash make 17 characters. The last four digits are copied
  // from the id itself, so this compares the time part only; the next two checks cover the length,
  // 21, and the digits of the suffix.
  EXPECT_EQ(first["id"], fmt::format("connect-{:08x}-", static_cast<std::uint32_t>(device["signedAt"].get<std::int64_t>())) +
                             first["id"].get<std::string>().substr(17));
  EXPECT_EQ(first["id"].get<std::string>().size(), 21u);
  EXPECT_EQ(first["id"].get<std::string>().find_first_not_of("0123456789abcdef", 17), std::string::npos);

  const std::string before = key_text();
  const json second = frame();
  EXPECT_EQ(second["params"]["device"]["id"], device["id"]);
  EXPECT_EQ(second["params"]["device"]["publicKey"], device["publicKey"]);
  EXPECT_EQ(key_text(), before);
}

TEST_F(ConnectFrameCommand, KeyFileFromAnEarlierInstallIsUsedAndTightenedToOwnerOnly) {
  // Spacing and the extra field differ from the canonical form on purpose, so a rewrite of the
  // file would be noticed. Doubled braces are literal braces to fmt.
  const std::string text = fmt::format(R"({{"deviceId": "{}", "publicKey": "{}", "secretKey": "{}", "extra": 1}})",
                                       kDeviceId, kPublicKey, kSeedHex);
  write_key(text, 0644);
  const json f = frame();
  EXPECT_EQ(mode_of(key_file()), 0600);
  EXPECT_EQ(key_text(), text);  // content never rewritten
  EXPECT_EQ(f["params"]["device"]["id"], kDeviceId);
  EXPECT_TRUE(verifies(kPublicKey, text_of(f, kToken), f["params"]["device"]["signature"]));
}

TEST_F(ConnectFrameCommand, IdentityFieldsComeFromTheFileAsWritten) {
  // Without deviceId the frame carries an empty id and signs an empty second field.
  write_key(fmt::format(R"({{"publicKey": "{}", "secretKey": "{}"}})", kPublicKey, kSeedHex));
  const json f = frame();
  // The missing id is not recomputed from the public key, although the key is there.
  EXPECT_EQ(f["params"]["device"]["id"], "");
  EXPECT_TRUE(verifies(kPublicKey, text_of(f, kToken), f["params"]["device"]["signature"]));
  EXPECT_TRUE(text_of(f, kToken).starts_with("v3||openclaw-control-ui|"));
}

TEST_F(ConnectFrameCommand, BrokenKeyFilesFailWithTheirTextAndStayUntouched) {
  // 62 digits decode to 31 bytes, one short of a seed. Appending two more bytes gives an even
  // length again, so those cases get past the odd-length check.
  const std::string hex62 = std::string(kSeedHex).substr(0, 62);
  struct Case {
    std::string content;
    std::string error;  // exact, or a prefix when it ends with ": "
  };
  // A secretKey that is absent, not a string, or sought in an array ends in the same length error
  // as a 31 or 33 byte seed. Only text that is not JSON, the empty file included, gives a parse
  // error.
  const std::vector<Case> cases = {
      {R"({"secretKey": ")" + std::string(kSeedHex).substr(0, 63) + R"("})", "解码密钥失败: 奇数长度"},
      {R"({"secretKey": ")" + hex62 + R"("})", "密钥长度错误"},
      {R"({"secretKey": ")" + hex62 + R"(zz"})", "解码密钥失败: invalid digit found in string"},
      {R"({"secretKey": ")" + hex62 + R"(é"})", "解码密钥失败: invalid digit found in string"},
      {R"({"secretKey": ")" + std::string(kSeedHex) + R"(00"})", "密钥长度错误"},
      {R"({"deviceId": "x"})", "密钥长度错误"},
      {R"({"secretKey": 12})", "密钥长度错误"},
      {R"([1, 2])", "密钥长度错误"},
      {"{not json", "解析设备密钥失败: "},
      {"", "解析设备密钥失败: "},
  };
  for (const Case& c : cases) {
    write_key(c.content);
    const std::string got = error();
    if (c.error.ends_with(": ")) {
      // The parser's own wording is left open, but some cause has to follow the prefix.
      EXPECT_TRUE(got.starts_with(c.error) && got.size() > c.error.size()) << c.content << " → " << got;
    } else {
      EXPECT_EQ(got, c.error) << c.content;
    }
    // A broken file, even an empty one, is not replaced by a new identity.
    EXPECT_EQ(key_text(), c.content);
  }
}

TEST_F(ConnectFrameCommand, UnreadableKeyFileIsAReadFailure) {
  fs::create_directories(key_file());  // present, but reading it as a file fails
  EXPECT_EQ(error(), "读取设备密钥失败: Is a directory (os error 21)");
}

TEST_F(ConnectFrameCommand, KeyThatCannotBeSavedGivesNoFrame) {
  env_.home.write(".openclaw", "a file where the OpenClaw directory should be");
  // The error comes from saving, not reading: a key path below a plain file is treated as a key
  // that does not exist yet.
  EXPECT_EQ(error(), "保存设备密钥失败: Not a directory (os error 20)");

  // Mode 0500 still lets the directory be searched, so the key is found missing, but no entry can
  // be created in it. Write permission is given back afterwards so that the directory can be
  // cleaned up.
  if (::geteuid() != 0) {  // permissions do not hold back the superuser
    fs::remove(env_.dot_openclaw());
    fs::create_directories(env_.dot_openclaw());
    ::chmod(env_.dot_openclaw().c_str(), 0500);
    EXPECT_EQ(error(), "保存设备密钥失败: Permission denied (os error 13)");
    ::chmod(env_.dot_openclaw().c_str(), 0700);
    EXPECT_TRUE(fs::is_empty(env_.dot_openclaw()));  // no temporary file left behind
  }
}

}  // namespace
