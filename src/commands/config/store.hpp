// The config area: OpenClaw's openclaw.json store, its dated backups and the version policy.
//
// The one way to read and write OpenClaw's `openclaw.json`.
//
// Reading drops a byte-order mark, recovers a damaged file from `openclaw.json.bak` (the damaged
// bytes are kept beside it first) and cleans out the fields only the pages use. Writing copies the
// previous file to `openclaw.json.bak`, writes the cleaned document atomically (a new file is
// private to the user: it holds provider keys and the gateway token), brings every agent's
// `models.json` in line with the providers and ages the gateway-port cache.
//
// Every read-modify-write of `openclaw.json` anywhere in the program holds the store's lock
// (`OpenclawConfigLock`); it is re-entrant on one thread, so a holder may call the store's
// operations. Failures are thrown as dispatch::CommandError carrying the one user-facing text.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace commands {

// `<OpenClaw dir>/openclaw.json` and its one-deep backup copy.
std::filesystem::path openclaw_config_path();
std::filesystem::path openclaw_config_backup_path();

// The process-wide lock of `openclaw.json`. Hold one around any read-compare-write of the file,
// including writers that bypass the store. Taking it again on the same thread is a no-op.
class OpenclawConfigLock {
 public:
  OpenclawConfigLock();
  ~OpenclawConfigLock();
  OpenclawConfigLock(const OpenclawConfigLock&) = delete;
  OpenclawConfigLock& operator=(const OpenclawConfigLock&) = delete;

 private:
  std::string key_;
  std::unique_lock<std::mutex> lock_;
};

// The document as it now stands on disk, after the reader's repairs. Never creates the file.
// Throws dispatch::CommandError: "读取配置失败: …", "配置 JSON 损坏且无备份: …", "备份也读取失败: …",
// "配置损坏且备份也无效: 原始=…, 备份=…", "序列化失败: …".
nlohmann::json read_openclaw_config();

// Backup copy, clean-up, atomic write, per-agent models.json sync, port-cache ageing.
// Throws dispatch::CommandError: "序列化失败: …", "写入失败: …".
void write_openclaw_config(nlohmann::json document);

// write_openclaw_config on a copy: the caller's document stays as it was.
void save_openclaw_json(const nlohmann::json& document);

// Reads through the store, lets `edit` change the document, and writes it through the store when
// `edit` returns true; all under the lock. Failures as for the read and the write; an exception
// from `edit` passes through and nothing is written.
void update_openclaw_config(const std::function<bool(nlohmann::json&)>& edit);

// Removes the page-only model fields (lastTestAt, latency, testStatus, testError) from every model
// entry of `models.providers` and gives an entry with a text `id` and no `name` that name.
nlohmann::json strip_ui_fields(nlohmann::json document);

// For writers that bypass the store (they hold OpenclawConfigLock):
// copies the current file to `openclaw.json.bak`, unless the current file does not parse while the
// backup does; then the current bytes are kept as `openclaw.json.corrupt-<time>` instead. Never fails.
void backup_openclaw_config_copy();
// Replaces `openclaw.json` atomically with `bytes`; an existing file keeps its mode, a new one is
// 0600. Throws std::system_error.
void replace_openclaw_config_file(std::string_view bytes);

// Writes `bytes` to a new file `dir/<stem><local time %Y%m%d-%H%M%S><ext>` with mode `mode`; when
// that name is taken, "-1", "-2", … go before `ext`. Never replaces an existing file (the name is
// claimed atomically). Returns the name used. Throws std::system_error.
std::string write_timestamped_file(const std::filesystem::path& dir, std::string_view bytes, mode_t mode,
                                   std::string_view stem, std::string_view ext);

// The origins a fresh configuration lets reach the gateway's control interface: what pairing
// adds (the panel's own), then the gateway's own loopback addresses on the default port. Never
// "*": any web page the user opens could otherwise talk to the gateway.
nlohmann::json default_allowed_origins();

// The document `init_openclaw_config` writes: the gateway on port 18789 with token `token`, the
// origins above, the full tool profile, no providers; `meta.lastTouchedVersion` is `recommended`
// or "2026.1.1".
nlohmann::json default_openclaw_config(const std::optional<std::string>& recommended, const std::string& token);

// ---- configuration backups (backup.cpp) --------------------------------------------------

struct BackupEntry {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t created_at = 0;  // seconds since 1970
};

// Newest first; entries of equal time keep their order.
void sort_backups_newest_first(std::vector<BackupEntry>& entries);

// True for a name that could leave the backups directory: "..", "/" or "\" anywhere.
bool is_unsafe_backup_name(std::string_view name);

// Removes what an interrupted atomic write of openclaw.json or its backup left beside them: the
// temporary files of those writes (".openclaw.json.tmp-*", ".openclaw.json.bak.tmp-*") last
// changed more than `older_than` ago. Never fails.
void remove_stale_config_temp_files(std::chrono::seconds older_than = std::chrono::seconds(60));

void register_config_store_commands();
void register_config_backup_commands();

}  // namespace commands
