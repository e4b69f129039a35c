// Device identity and the signed connect request (see device.hpp).
#include "commands/gateway/device.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "app/config.hpp"
#include "commands/panel/panel.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/json_file.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;
namespace {

// Produces the signed connect request from an Ed25519 identity kept on disk. The registered
// command calls create_connect_frame, which obtains the key through get_or_create_key (read_key
// for an existing file, create_key otherwise) and passes it with a clock value and a random number
// to build_connect_frame. That function signs the output of connect_signed_text through sign_text
// and puts the same values into the JSON. The key file is the only state kept between calls. Key
// file problems are raised as CommandError through fail, while failing OpenSSL key or signing
// calls throw std::runtime_error.
constexpr int kProtocol = 3;

using PkeyPtr = std::shared_ptr<EVP_PKEY>;

[[noreturn]] void fail(std::string text) { throw dispatch::CommandError(std::move(text)); }

// The seed is the raw Ed25519 private key, from which OpenSSL derives the public half. The
// shared_ptr carries EVP_PKEY_free as its deleter, so copies of a DeviceKey share one key object
// and the last copy frees it.
PkeyPtr pkey_from_seed(std::span<const std::uint8_t, 32> seed) {
  EVP_PKEY* raw = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (!raw) throw std::runtime_error("Ed25519 key setup failed");
  return PkeyPtr(raw, EVP_PKEY_free);
}

// A document that is no object, a missing key and a value of another type all give an empty
// string. In read_key an absent secretKey therefore decodes to zero bytes and is refused by the
// length check.
std::string string_or_empty(const json& doc, const char* key) {
  if (doc.is_object()) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void random_bytes(std::span<std::uint8_t> out) {
  // RAND_bytes reports success only with 1. Any other result must not be used as key material,
  // hence the exception.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    throw std::runtime_error("the secure random generator failed");
  }
}

DeviceKey create_key(const fs::path& dir, const fs::path& path) {
  std::array<std::uint8_t, 32> seed{};
  try {
    random_bytes(seed);
  } catch (const std::exception& e) {
    fail(std::string("保存设备密钥失败: ") + e.what());
  }
  // Derived before the file is written, so the stored id and public key are the ones returned to
  // the caller.
  DeviceKey key = device_key_from_seed(seed);
  const json file = {{"deviceId", key.device_id},
                     {"publicKey", key.public_key},
                     {"secretKey", core::hex_lower(seed)}};
  // A plain memset on a buffer that is not read again may be optimised away; OPENSSL_cleanse is
  // not. The call must stay after the seed's last use.
  OPENSSL_cleanse(seed.data(), seed.size());

  std::error_code ec;
  fs::create_directories(dir, ec);  // a failure here shows in the write below
  try {
    // A temporary file created 0600 with O_EXCL, written, synced and renamed into place: the
    // secret is never readable by anyone else, not even for a moment.
    core::write_json_file(path, file, 0600);
  } catch (const std::system_error& e) {
    fail("保存设备密钥失败: " + core::error_text(e.code()));
  }
  return key;
}

DeviceKey read_key(const fs::path& path, const struct stat& st) {
  // A key file left readable by others (an older installation's) is tightened first.
  if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);

  std::error_code ec;
  auto text = core::read_file(path, ec);
  if (!text) fail("读取设备密钥失败: " + core::error_text(ec));
  json doc;
  try {
    doc = json::parse(*text);
  } catch (const json::exception& e) {
    fail("解析设备密钥失败: " + core::json_error_text(e));
  }
  std::vector<std::uint8_t> seed;
  try {
    seed = decode_hex(string_or_empty(doc, "secretKey"));
  } catch (const std::invalid_argument& e) {
    fail(std::string("解码密钥失败: ") + e.what());
  }
  // Must come before the span below: its fixed extent of 32 is a promise by the caller, not a
  // checked conversion. A valid secretKey is thus exactly 64 hex digits.
  if (seed.size() != 32) fail("密钥长度错误");

  DeviceKey key;
  // Id and public key are taken as stored and not derived again from the seed; a missing one
  // becomes an empty string.
  key.device_id = string_or_empty(doc, "deviceId");
  key.public_key = string_or_empty(doc, "publicKey");
  key.signing_key = pkey_from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

json create_connect_frame(const dispatch::Args& args) {
  const DeviceKey key = get_or_create_key();
  // The clock is read once, so the signed text, signedAt and the request id all carry the same
  // instant.
  const std::int64_t signed_at = now_millis();
  std::uint16_t number = 0;
  std::array<std::uint8_t, 2> r{};
  random_bytes(r);
  // The first byte becomes the high half: 0x12 and 0xab give 0x12ab.
  number = static_cast<std::uint16_t>((r[0] << 8) | r[1]);
  return build_connect_frame(key, args.text("nonce"), args.text("gatewayToken"), signed_at, number);
}

}  // namespace

std::vector<std::uint8_t> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) throw std::invalid_argument("奇数长度");
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("invalid digit found in string");
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // Each pair of digits makes one byte, high digit first: "4f" gives 4 << 4 | 15 = 79. Empty
    // text never enters the loop and yields an empty vector.
    out.push_back(static_cast<std::uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
  }
  return out;
}

DeviceKey device_key_from_seed(std::span<const std::uint8_t, 32> seed) {
  DeviceKey key;
  key.signing_key = pkey_from_seed(seed);
  std::array<std::uint8_t, 32> pub{};
  // In and out value: the buffer's capacity going in, the bytes written coming out. Checking it
  // afterwards ensures that the id is hashed from a full 32-byte key.
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.signing_key.get(), pub.data(), &len) != 1 || len != pub.size()) {
    throw std::runtime_error("Ed25519 public key derivation failed");
  }
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(pub.data(), pub.size(), digest.data());
  key.device_id = core::hex_lower(digest);
  key.public_key = core::base64url_encode(pub);
  return key;
}

// Field order, separators and the comma-joined scopes are part of what is signed, so a verifier
// has to rebuild exactly these bytes. Changing anything here without the other side invalidates
// the signature. The constants are shared with build_connect_frame, which keeps the signed text
// and the frame in step.
std::string connect_signed_text(std::string_view device_id, std::int64_t signed_at_ms, std::string_view token,
                                std::string_view nonce) {
  std::string scopes;
  for (auto s : kScopes) {
    if (!scopes.empty()) scopes += ',';
    scopes += s;
  }
  return fmt::format("v3|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", device_id, kClientId, kClientMode, kRole, scopes,
                     signed_at_ms, token, nonce, kPlatform, kDeviceFamily);
}

std::string sign_text(const DeviceKey& key, std::string_view text) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<std::uint8_t, 64> sig{};
  std::size_t len = sig.size();
  // Ed25519 does its own hashing, so the digest argument stays null and the one-shot
  // EVP_DigestSign is required instead of update and final calls. The null check on the context
  // comes first because the later calls use it.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.signing_key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1 ||
      len != sig.size()) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return core::base64url_encode(sig);
}

json build_connect_frame(const DeviceKey& key, std::string_view nonce, std::string_view token,
                         std::int64_t signed_at_ms, std::uint16_t request_number) {
  // Id, time, token and nonce given to the signature must be the very values placed in the frame
  // below.
  const std::string signature = sign_text(key, connect_signed_text(key.device_id, signed_at_ms, token, nonce));
  // nlohmann::json keeps object keys in byte order, which is the order the frame goes out in.
  json params = {
      {"minProtocol", kProtocol},
      {"maxProtocol", kProtocol},
      {"client",
       {{"id", kClientId},
        {"version", app::kVersion},
        {"platform", kPlatform},
        {"deviceFamily", kDeviceFamily},
        {"mode", kClientMode}}},
      {"role", kRole},
      {"scopes", kScopes},
      {"caps", json::array({"tool-events"})},
      {"auth", {{"token", token}}},
      {"device",
       {{"id", key.device_id},
        {"publicKey", key.public_key},
        {"signature", signature},
        {"signedAt", signed_at_ms},
        {"nonce", nonce}}},
      {"locale", "zh-CN"},
      {"userAgent", fmt::format("Tavlin/{}", app::kVersion)},
  };
  // The id takes the low 32 bits of the time: 1700000000000 with number 0x12ab gives
  // "connect-cfe56800-12ab". The random part tells apart requests signed in the same millisecond.
  return {
      {"type", "req"},
      {"id", fmt::format("connect-{:08x}-{:04x}", static_cast<std::uint32_t>(signed_at_ms), request_number)},
      {"method", "connect"},
      {"params", std::move(params)},
  };
}

// An existing file that cannot be read or parsed makes read_key throw; it is not replaced by a new
// identity. The stat result is passed on because read_key needs the mode bits.
DeviceKey get_or_create_key() {
  const fs::path dir = openclaw_dir();
  const fs::path path = dir / kDeviceKeyFileName;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return read_key(path, st);
  return create_key(dir, path);
}

void register_device_commands() { dispatch::register_handler("create_connect_frame", create_connect_frame); }

}  // namespace commands
