// The gateway owner record: `gateway-owner.json` in the OpenClaw directory says which panel
// instance started or adopted the gateway that now runs on the configured port. An instance is
// known by its owner signature: its OpenClaw directory, the `openclaw` program it would run and
// the gateway port of its configuration.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace commands {

inline constexpr std::string_view kOwnerStartedBy = "tavlin-community";

struct GatewayOwnerRecord {
  std::optional<std::uint32_t> pid;
  std::uint16_t port = 0;
  std::optional<std::string> cli_path;
  std::string openclaw_dir;
  std::string started_at;
  std::string started_by;
};

struct GatewayOwnerSignature {
  std::string openclaw_dir;
  std::optional<std::string> cli_path;
  std::uint16_t port = 0;
};

std::filesystem::path gateway_owner_path();

// The record, or nothing when the file is missing, unreadable, not JSON, lacks a required key or
// holds a value of the wrong type.
std::optional<GatewayOwnerRecord> read_gateway_owner();
// Parses one record text (as read_gateway_owner does).
std::optional<GatewayOwnerRecord> parse_gateway_owner(std::string_view text);
// Replaces the record with this instance's, carrying `pid`. The file is replaced atomically.
// Throws dispatch::CommandError: "创建 Gateway owner 目录失败: …", "序列化 Gateway owner 失败: …",
// "写入 Gateway owner 失败: …".
void write_gateway_owner(std::optional<std::uint32_t> pid);
// Removes the record; failures are ignored.
void clear_gateway_owner();

// The canonical absolute form of `path` as text, or the path as given when it cannot be resolved.
std::string normalize_owned_path(const std::filesystem::path& path);
GatewayOwnerSignature current_gateway_owner_signature();
bool matches_current_gateway_owner_signature(const GatewayOwnerRecord& record);
// Whether this instance may replace `record` without asking: no record, or the same directory
// and port.
bool should_auto_claim_gateway(const std::optional<GatewayOwnerRecord>& record);
// Before acting on a running gateway: adopts it when allowed, keeps the record's pid current, or
// throws the foreign-gateway text.
void ensure_owned_gateway_or_err(std::optional<std::uint32_t> pid);
// "检测到端口 <port> 上已有其他 OpenClaw Gateway 正在运行[ (PID: <pid>)]，且不属于当前面板实例。…"
std::string foreign_gateway_text(std::uint16_t port, std::optional<std::uint32_t> pid);


}  // namespace commands
