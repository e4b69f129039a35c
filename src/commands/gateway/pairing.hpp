// Device pairing with the OpenClaw gateway. The gateway admits the page's WebSocket only when the
// page's origin is in `gateway.controlUi.allowedOrigins` of `openclaw.json` and the panel's device
// is in its paired-device store `devices/paired.json`; the panel writes both itself, and the
// caller then reloads the gateway.
#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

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

// Channel pairing approvals (the pairing requests of a messaging channel, held by OpenClaw):
// `openclaw pairing list <channel>` and `openclaw pairing approve <channel> <code> [--notify]`,
// their output handed back as printed. A channel or code that would reach `openclaw` as an option
// is refused before anything runs. Throw dispatch::CommandError.
std::string pairing_list_channel(const std::string& channel);
std::string pairing_approve_channel(const std::string& channel, const std::string& code, bool notify);
// Runs `openclaw` with exactly `args`: the trimmed output (standard output, then standard error),
// "操作完成" when there is none; a failed exit throws the output or "命令执行失败: <exit status>".
std::string run_pairing_command(const std::vector<std::string>& args);

void register_pairing_commands();

}  // namespace commands
