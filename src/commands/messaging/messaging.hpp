// The messaging area: channels, route bindings, channel plugins with their installs and checks,
// channel actions, and the plugin hub.
//
// Messaging channels: the channel sections of `openclaw.json` (channels.cpp), the route bindings
// from a channel to an agent (bindings.cpp), and the channel plugins' directories, allow
// list and status (plugins.cpp). The panel keeps no store of its own: everything lives in
// `openclaw.json` and the plugin directories, read afresh on every call. Every read-edit-save of
// `openclaw.json` goes through update_openclaw_config, under the store's lock. Failures are thrown
// as dispatch::CommandError carrying the one user-facing text.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace core {
class HttpClient;
}

namespace commands {

// ---- channel sections (channels.cpp) -------------------------------------------------------

// The member `key` of the object `parent`: created empty when absent; a present member of another
// type throws CommandError(`error`). `parent` must be an object.
nlohmann::json& object_member(nlohmann::json& parent, const std::string& key, std::string_view error);
nlohmann::json& array_member(nlohmann::json& parent, const std::string& key, std::string_view error);

// The key of a platform's section under `channels`: "dingtalk" → "dingtalk-connector", "weixin" →
// "openclaw-weixin", every other text unchanged.
std::string platform_storage_key(std::string_view platform);
// The platform id a section key is listed under: the inverse of the two renamings above.
std::string platform_id_for_key(std::string_view key);

// Sets `gateway.http.endpoints.chatCompletions.enabled` to true, creating the missing objects.
// Throws "配置格式错误" or "<node path> 节点格式错误"; nodes created before the failure stay.
void ensure_chat_completions_enabled(nlohmann::json& document);

// `gateway.auth.<field>`, trimmed, when it is a text that is not blank.
std::optional<std::string> gateway_auth_value(const nlohmann::json& document, std::string_view field);

// True when the node holds a non-blank `appId`, secret (`clientSecret` when present, else
// `appSecret`) or `token`.
bool qqbot_channel_has_credentials(const nlohmann::json& node);

// The form values saved for a platform (or one of its accounts): {"exists", "values"} or
// {"exists": false}. Also the body of the `read_platform_config` command.
nlohmann::ordered_json read_platform_config(const std::string& platform, const std::optional<std::string>& account_id);

// Starts the detached gateway reload: one task that awaits reload_gateway and drops its outcome.
void start_gateway_reload_task();

// ---- route bindings (bindings.cpp) -------------------------------------------------

// Inserts {type "route", agentId, match {channel[, accountId]}} into `bindings` of the document, or
// replaces the first record of the same agent, channel and account. The account is trimmed;
// blank means none. Throws "配置格式错误" or "bindings 节点格式错误" with the document unchanged.
void create_agent_binding(nlohmann::json& document, const std::string& agent_id, const std::string& channel,
                          const std::optional<std::string>& account_id);

// ---- channel plugins (plugins.cpp) -------------------------------------------------

// `<OpenClaw dir>/extensions/<id>` and `<OpenClaw dir>/extensions/qqbot`.
std::filesystem::path generic_plugin_dir(std::string_view plugin_id);
std::filesystem::path qqbot_plugin_dir();
// The backup beside the plugin directory that earlier panel versions left:
// `<OpenClaw dir>/extensions/<id>.__brisvonta_backup`.
std::filesystem::path legacy_plugin_backup_dir(std::string_view plugin_id);

// True when `dir` holds one of the regular files package.json, plugin.ts, index.js, dist/index.js.
bool plugin_install_marker_exists(const std::filesystem::path& dir);
// A directory with an install marker.
bool plugin_dir_installed(const std::filesystem::path& dir);
// The QQ plugin: extensions/openclaw-qqbot, then extensions/qqbot; the first installed one and
// its path as text (invalid UTF-8 replaced).
std::pair<bool, std::optional<std::string>> qqbot_extension_installed();

// The global OpenClaw package roots whose node_modules may carry a plugin (fixed places, below
// TAVLIN_SYSROOT when set), in the order they are searched.
std::vector<std::filesystem::path> builtin_plugin_package_roots();
// True for feishu, openclaw-lark and dingtalk-connector when a package root carries the plugin's
// npm package; false for every other id.
bool is_plugin_builtin(std::string_view plugin_id);

// Edits of `plugins` in a document held in memory; the caller saves it, and drops it on a failure.
// Throws "配置格式错误", "plugins 节点格式错误", "plugins.allow 节点格式错误",
// "plugins.entries 节点格式错误", "plugins.entries 条目格式错误".
void ensure_plugin_allowed(nlohmann::json& document, std::string_view plugin_id);
// Removes the id from `plugins.allow` and switches an existing entry off; creates nothing.
void disable_legacy_plugin(nlohmann::json& document, std::string_view plugin_id);
// Drops "openclaw-qqbot" from the allow list, then allows and enables "qqbot".
void ensure_openclaw_qqbot_plugin(nlohmann::json& document);

// Removes the legacy backup of the plugin (a directory with its content, anything else as a
// file). True when something was removed. Throws "清理旧版插件备份失败: …".
bool cleanup_legacy_plugin_backup_dir(std::string_view plugin_id);

// The body of `get_channel_plugin_status`: {installed, builtin, path, allowed, enabled,
// legacyBackupDetected}. An id that is not one directory name reads as not installed.
nlohmann::ordered_json channel_plugin_status(std::string_view plugin_id);

// ---- channel plugin installs (install.cpp) ------------------------------------------

// `<OpenClaw dir>/backups/plugin-installs`, the plugin directory's backup
// `<root>/<id>.__brisvonta_backup` and the configuration's `<root>/openclaw.<id>-install.bak`.
std::filesystem::path plugin_backup_root();
std::filesystem::path generic_plugin_backup_dir(std::string_view plugin_id);
std::filesystem::path generic_plugin_config_backup_path(std::string_view plugin_id);

// Held by every plugin install (and the QQ repair) for its whole run: one at a time.
std::mutex& plugin_install_mutex();

// Puts `backup` in place of `target` (a directory target is removed first; a file is replaced by
// the rename). A missing backup leaves the target gone. Returns the error text.
std::optional<std::string> restore_path(const std::filesystem::path& backup, const std::filesystem::path& target);
// The rollback of a failed install: removes what the installer left in the plugin directory, then
// puts back (or discards) the directory backup and the configuration backup. The first error text.
std::optional<std::string> cleanup_failed_extension_install(const std::filesystem::path& plugin_dir,
                                                            const std::filesystem::path& dir_backup,
                                                            const std::filesystem::path& config_backup,
                                                            bool restore_dir, bool restore_config);
std::optional<std::string> cleanup_failed_plugin_install(std::string_view plugin_id, bool restore_dir,
                                                         bool restore_config);
// Why a package spec cannot be handed to the installer (an option, white space, a control
// character), or nothing when it can.
std::optional<std::string> invalid_package_spec(std::string_view spec);

// `openclaw plugins install` with backup and rollback, streaming `plugin-log` and
// `plugin-progress`. Return "安装成功"; failures are thrown as CommandError.
std::string install_channel_plugin(const std::string& package_name, const std::string& plugin_id);
std::string install_qqbot_plugin();
// Configures the QQ plugin when its files are there, else installs it; then reloads the gateway.
nlohmann::ordered_json repair_qqbot_channel_setup();

// ---- plugin version checks (versions.cpp) ------------------------------------------

// Whether `name` is a valid npm package name ("name" or "@scope/name", lower-case URL-safe).
bool valid_npm_package_name(std::string_view name);
// The numbers of a version text: each "."-piece that is an unsigned 32-bit decimal (a leading "+"
// allowed); other pieces are left out. "2.0.0-beta.3" → [2, 0, 3].
std::vector<std::uint32_t> version_numbers(std::string_view version);
// True when `latest`'s numbers are greater at the first difference, or extend `installed`'s.
bool version_newer(std::string_view latest, std::string_view installed);

// ---- bot credential checks (verify.cpp) --------------------------------------------

// The messaging platforms' API hosts. Each has a built-in address and one environment override
// read once (these addresses receive bot secrets, so no page-writable setting changes them):
// TAVLIN_QQBOT_API_URL, TAVLIN_TELEGRAM_API_URL, TAVLIN_DISCORD_API_URL, TAVLIN_FEISHU_API_URL,
// TAVLIN_LARK_API_URL, TAVLIN_DINGTALK_API_URL.
struct PlatformHosts {
  std::string qqbot, telegram, discord, feishu, lark, dingtalk;
};
const PlatformHosts& platform_hosts();
void reload_platform_hosts_for_tests();

// One check each: the result object {valid, errors[, details]} of the form's credentials, or a
// CommandError with the failure text. No text they produce carries the secrets of the form.
nlohmann::ordered_json verify_qqbot(const core::HttpClient& client, const nlohmann::json& form);
nlohmann::ordered_json verify_telegram(const core::HttpClient& client, const nlohmann::json& form);
nlohmann::ordered_json verify_discord(const core::HttpClient& client, const nlohmann::json& form);
nlohmann::ordered_json verify_feishu(const core::HttpClient& client, const nlohmann::json& form);
nlohmann::ordered_json verify_dingtalk(const core::HttpClient& client, const nlohmann::json& form);
// The `verify_bot_token` command.
nlohmann::ordered_json verify_bot_token(const std::string& platform, const nlohmann::json& form);

// ---- QQ channel diagnosis (diagnose.cpp) -------------------------------------------

// The QQ plugin's files, allow list and entry: (ok, detail).
std::pair<bool, std::string> qqbot_plugin_diagnose(const nlohmann::json& document);
// The `diagnose_channel` command: six checks and three hints for "qqbot".
nlohmann::ordered_json diagnose_channel(const std::string& platform, const std::optional<std::string>& account_id);

// ---- channel actions (actions.cpp) -------------------------------------------------

// The WeChat installer or a channel login, streaming `channel-action-log` and
// `channel-action-progress`; the collected output, or a CommandError.
std::string run_channel_action(const std::string& platform, const std::string& action);

void register_channel_commands();
void register_messaging_verify_commands();
void register_messaging_diagnose_commands();
void register_messaging_action_commands();
void register_messaging_binding_commands();
void register_messaging_plugin_commands();
void register_messaging_install_commands();
void register_messaging_version_commands();

}  // namespace commands
