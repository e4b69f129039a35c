// Hermes Agent's `config.yaml` and `.env` as lists of lines: the panel replaces the lines it owns
// and keeps every other line byte for byte, which no YAML round trip would do. Also the API server
// key and the gateway address, which are read from these files and the panel settings.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hermes {

// ---- config.yaml ---------------------------------------------------------------------------------

// "  base_url: <trimmed url>\n", or empty when the URL is absent or blank.
std::string base_url_line(const std::optional<std::string>& base_url);

// The whole `config.yaml` written when there is none.
std::string fresh_config_yaml(const std::string& model, const std::optional<std::string>& base_url);

// `existing` with its first model block replaced by one naming `model` (and `base_line` when not
// empty), later model blocks dropped, the API server's blocks added when missing, and a bare
// top-level `delegation:` repaired.
std::string merge_hermes_config_yaml(std::string_view existing, const std::string& model,
                                     std::string_view base_line);

// A top-level `delegation:` without indented content becomes `delegation: {}`.
std::string normalize_hermes_config_yaml_content(std::string_view text);

// Applies the repair to the file on disk: false when there is no file or nothing changed, true
// when it was rewritten. Throws std::runtime_error with "读取 config.yaml 失败: …" or
// "修正 config.yaml 失败: …"; the file is then left as it was.
bool sanitize_hermes_config_file_if_needed(const std::filesystem::path& config);

// The default model that `config.yaml` names (`model: x`, or `default: x` in a `model:` block).
std::optional<std::string> read_config_model(std::string_view text);

// ---- .env -------------------------------------------------------------------------------------

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct EnvEdit {
  std::vector<std::string> remove;  // every provider variable and the panel's own
  EnvPairs write;                   // in order: the provider's key, the panel's settings, base URL
};
// What one configuration removes from and writes to `.env` for a Hermes provider id.
EnvEdit hermes_env_edit(std::string_view provider_id, const std::string& api_key,
                        const std::optional<std::string>& base_url, const std::string& server_key);

// `existing` without the lines that set a removed name, with the pairs appended at the end.
std::string merge_env_file(std::string_view existing, const std::vector<std::string>& remove,
                           const EnvPairs& write);
// A `.env` of just these pairs.
std::string new_env_file(const EnvPairs& write);

// ---- API server key ----------------------------------------------------------------------------

// The key as `API_SERVER_KEY=` of the Hermes home's `.env` holds it (empty when there is none).
std::string api_server_key();

// The panel's API server key: read from its owner-only file in the panel runtime folder, made
// there once from OpenSSL's random source (seven small letters, "-", seven small letters).
// Throws std::runtime_error when no key can be made or kept.
std::string provisioned_api_server_key();
// The file that keeps it.
std::filesystem::path api_server_key_file();
// Seven small ASCII letters, "-", seven small ASCII letters.
bool is_api_server_key(std::string_view text);

// ---- gateway address ---------------------------------------------------------------------------

inline constexpr std::uint16_t kDefaultGatewayPort = 8642;
// The first `api_server_port:` line of `config.yaml` with a value from 1 to 65535, else 8642.
std::uint16_t hermes_gateway_port();
// The pure part of hermes_gateway_port, over the file's text.
std::uint16_t gateway_port_from_text(std::string_view text);
// The panel setting `hermes.gatewayUrl` without trailing "/", else http://127.0.0.1:<port>.
std::string hermes_gateway_url();
// Whether the gateway URL is a loopback address with an explicit port.
bool hermes_gateway_url_is_local();
// Whether a TCP connection to the gateway opens within 800 ms: the URL without its scheme and
// trailing "/" must be an IP socket address (the port added when it has none); a host name or a
// path after the port is never tried. Defined with the checks (checks.cpp).
bool gateway_answers(const std::string& gateway_url, std::uint16_t port);

}  // namespace hermes
