// The panel's one device identity towards the gateway: an Ed25519 key pair kept in
// `brisvonta-device-key.json` in the OpenClaw directory, and the signed `connect` request the page
// sends when the gateway challenges a new socket. The private key never leaves this module.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace commands {

inline constexpr std::string_view kDeviceKeyFileName = "brisvonta-device-key.json";

// What the panel presents itself as to the gateway, in the connect request and in its
// paired-device entry alike. The gateway checks the client id, mode, platform and device family
// against the signature and pins platform and device family to the paired entry.
inline constexpr std::string_view kClientId = "openclaw-control-ui";
inline constexpr std::string_view kClientMode = "ui";
inline constexpr std::string_view kPlatform = "macos";
inline constexpr std::string_view kDeviceFamily = "desktop";
inline constexpr std::string_view kRole = "operator";
inline constexpr std::array<std::string_view, 5> kScopes = {"operator.admin", "operator.approvals",
                                                            "operator.pairing", "operator.read", "operator.write"};

struct DeviceKey {
  std::string device_id;   // as the key file gives it
  std::string public_key;  // as the key file gives it (base64url, no padding)
  std::shared_ptr<evp_pkey_st> signing_key;
};

// Reads the key file on every call, or creates it (owner-only) with a fresh identity when it is
// absent. A key file that others may read is tightened to owner-only; its content is never
// rewritten. Throws dispatch::CommandError with the user-facing text.
DeviceKey get_or_create_key();

// The pieces the command is made of, with the seed, the clock and the random request number as
// parameters so that each can be checked on its own.

// Even-length hexadecimal text (either case) to bytes. Throws std::invalid_argument whose text is
// "奇数长度" or "invalid digit found in string".
std::vector<std::uint8_t> decode_hex(std::string_view text);

// The identity of a 32-byte seed: device id = hex SHA-256 of the public key, public key in
// base64url without padding.
DeviceKey device_key_from_seed(std::span<const std::uint8_t, 32> seed);

// The text the device signs for one connect request.
std::string connect_signed_text(std::string_view device_id, std::int64_t signed_at_ms, std::string_view token,
                                std::string_view nonce);

// Ed25519 signature of `text`, base64url without padding.
std::string sign_text(const DeviceKey& key, std::string_view text);

// The whole connect request; every object's keys in byte order.
nlohmann::json build_connect_frame(const DeviceKey& key, std::string_view nonce, std::string_view token,
                                   std::int64_t signed_at_ms, std::uint16_t request_number);

}  // namespace commands
