// Device pairing with the OpenClaw gateway. The gateway admits the page's WebSocket only when the
// page's origin is in `gateway.controlUi.allowedOrigins` of `openclaw.json` and the panel's device
// is in its paired-device store `devices/paired.json`; the panel writes both itself, and the
// caller then reloads the gateway.
#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "shell/origins.hpp"

namespace commands {

// What pairing puts into `gateway.controlUi.allowedOrigins`, in this order: the webview's origins,
// then the page's development server under both of its local names.
inline constexpr std::array<std::string_view, 5> kPairingOrigins = {
    shell::kWebviewOrigins[0], shell::kWebviewOrigins[1], shell::kWebviewOrigins[2], "http://localhost:1420",
    "http://127.0.0.1:1420"};

// The success texts of auto_pair_device.
inline constexpr std::string_view kPairedNow = "设备配对成功";
inline constexpr std::string_view kAlreadyPaired = "设备已配对";
inline constexpr std::string_view kPairedCorrected = "设备已配对（已修正平台字段）";

// Adds the missing pairing origins to the document's `gateway.controlUi.allowedOrigins` (created
// when absent; items that are not text are dropped). A top level, `gateway` or `controlUi` that is
// not an object is left as it is.
void add_pairing_origins(nlohmann::json& document);

// Both stages: the allowed origins in `openclaw.json` (never fails), then the device's entry in
// `devices/paired.json`, and any pairing request of the device the gateway still holds in
// `devices/pending.json` is withdrawn. Returns one of the three success texts; throws
// dispatch::CommandError with the user-facing text.
std::string auto_pair_device();

// Whether the device's id is a key of `devices/paired.json`. False without a key file (none is
// created here). Throws dispatch::CommandError.
bool check_pairing_status();

void register_pairing_commands();

}  // namespace commands
