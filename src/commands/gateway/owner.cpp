/*
 * Decides whether a running gateway belongs to this panel instance, and keeps that claim in a
 * small JSON file. ensure_owned_gateway_or_err ties the parts together: it reads the record,
 * compares it with a signature computed at that moment, and then accepts it, rewrites it or
 * throws. Paths are brought to canonical form on both sides of a comparison, so two spellings of
 * one directory count as equal. Nothing is cached in memory; the file is the only state shared
 * between calls.
 */
#include "commands/gateway/owner.hpp"

#include <ctime>

#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/json_file.hpp"
#include "core/time_text.hpp"
#include "core/utf8.hpp"
#include "dispatch/command.hpp"
#include "utils.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

// Separates absent from wrong: a missing or null key gives nothing and leaves `bad` alone, while a
// negative number, a fraction, a string or 4294967296 sets it. The flag is never cleared here, so
// the caller must start it as false.
std::optional<std::uint32_t> opt_u32(const json& doc, const char* key, bool& bad) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull) {
    bad = true;
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

// The pointer refers into `doc` and is valid only while that document lives unchanged; the caller
// copies the text out.
const std::string* required_text(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

fs::path gateway_owner_path() { return openclaw_dir() / "gateway-owner.json"; }

std::optional<GatewayOwnerRecord> parse_gateway_owner(std::string_view text) {
  // Parsing without exceptions: malformed text yields a discarded value, which the next line turns
  // into no record.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  GatewayOwnerRecord r;
  bool bad = false;
  r.pid = opt_u32(doc, "pid", bad);
  if (bad) return std::nullopt;

  auto port = doc.find("port");
  // The range is checked on the 64-bit value before narrowing; otherwise 65537 would become port
  // 1.
  if (port == doc.end() || !port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) return std::nullopt;
  r.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());

  if (auto cli = doc.find("cli_path"); cli != doc.end() && !cli->is_null()) {
    if (!cli->is_string()) return std::nullopt;
    r.cli_path = cli->get<std::string>();
  }
  const std::string* dir = required_text(doc, "openclaw_dir");
  const std::string* at = required_text(doc, "started_at");
  const std::string* by = required_text(doc, "started_by");
  if (!dir || !at || !by) return std::nullopt;
  r.openclaw_dir = *dir;
  r.started_at = *at;
  r.started_by = *by;
  return r;
}

std::optional<GatewayOwnerRecord> read_gateway_owner() {
  std::error_code ec;
  auto text = core::read_file(gateway_owner_path(), ec);
  if (!text) return std::nullopt;
  return parse_gateway_owner(*text);
}

std::string normalize_owned_path(const fs::path& path) {
  std::error_code ec;
  // Resolving needs an existing path and follows symbolic links. On failure the error code selects
  // the path as given, so this does not throw for a missing file.
  fs::path canonical = fs::canonical(path, ec);
  return core::utf8_lossy(ec ? path.native() : canonical.native());
}

GatewayOwnerSignature current_gateway_owner_signature() {
  GatewayOwnerSignature sig;
  sig.openclaw_dir = normalize_owned_path(openclaw_dir());
  if (auto cli = utils::resolve_openclaw_cli_path()) sig.cli_path = normalize_owned_path(*cli);
  sig.port = gateway_listen_port();
  return sig;
}

void write_gateway_owner(std::optional<std::uint32_t> pid) {
  const fs::path path = gateway_owner_path();
  std::error_code ec;
  // Done before the signature is computed, because the directory can only be resolved to its
  // canonical form once it exists.
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw CommandError("创建 Gateway owner 目录失败: " + core::error_text(ec));

  const GatewayOwnerSignature sig = current_gateway_owner_signature();
  ordered_json record;
  // An unknown pid is written as an explicit null, which parse_gateway_owner reads back as no pid.
  record["pid"] = pid ? ordered_json(*pid) : ordered_json(nullptr);
  record["port"] = sig.port;
  record["cli_path"] = sig.cli_path ? ordered_json(*sig.cli_path) : ordered_json(nullptr);
  record["openclaw_dir"] = sig.openclaw_dir;
  record["started_at"] = core::rfc3339_local(std::chrono::system_clock::now());
  record["started_by"] = kOwnerStartedBy;
  std::string text;
  try {
    text = record.dump(2);
  } catch (const std::exception& e) {
    throw CommandError("序列化 Gateway owner 失败: " + core::json_error_text(e));
  }
  try {
    // Readers run at any moment (the guardian, the page's poll): they see the old or the new file.
    core::atomic_write(path, text);
  } catch (const std::system_error& e) {
    throw CommandError("写入 Gateway owner 失败: " + core::error_text(e.code()));
  }
}

void clear_gateway_owner() {
  std::error_code ec;
  fs::remove(gateway_owner_path(), ec);
}

bool matches_current_gateway_owner_signature(const GatewayOwnerRecord& record) {
  if (record.started_by != kOwnerStartedBy) return false;
  const GatewayOwnerSignature sig = current_gateway_owner_signature();
  if (record.port != sig.port) return false;
  if (normalize_owned_path(record.openclaw_dir) != sig.openclaw_dir) return false;
  // The program path is compared only when both sides know one; otherwise the matching directory
  // and port are enough.
  if (!record.cli_path || !sig.cli_path) return true;
  return normalize_owned_path(*record.cli_path) == *sig.cli_path;
}

bool should_auto_claim_gateway(const std::optional<GatewayOwnerRecord>& record) {
  if (!record) return true;
  const GatewayOwnerSignature sig = current_gateway_owner_signature();
  // Looser than the full match: the program path and started_by are ignored. A record for this
  // directory and port that names another `openclaw` program fails the match but may still be
  // claimed.
  return record->port == sig.port && normalize_owned_path(record->openclaw_dir) == sig.openclaw_dir;
}

std::string foreign_gateway_text(std::uint16_t port, std::optional<std::uint32_t> pid) {
  return fmt::format("检测到端口 {} 上已有其他 OpenClaw Gateway 正在运行{}，且不属于当前面板实例。为避免误接管，请先关闭该实例。",
                     port, pid ? fmt::format(" (PID: {})", *pid) : std::string());
}

void ensure_owned_gateway_or_err(std::optional<std::uint32_t> pid) {
  // A file that is missing or cannot be parsed gives no record here, and no record may be claimed.
  const auto record = read_gateway_owner();
  if (!record || !matches_current_gateway_owner_signature(*record)) {
    if (should_auto_claim_gateway(record)) {
      write_gateway_owner(pid);
      return;
    }
    throw CommandError(foreign_gateway_text(gateway_listen_port(), pid));
  }
  // Reached only with a matching record. If it holds pid 100 and the caller passes 200, the record
  // is rewritten, with a new started_at as well; a caller that knows no pid leaves the stored one
  // in place.
  if (pid && record->pid != pid) write_gateway_owner(pid);
}

}  // namespace commands
