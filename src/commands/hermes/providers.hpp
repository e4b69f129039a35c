// Translation between the panel's provider keys (those of the model-provider presets) and what
// Hermes Agent understands: its provider ids and the `.env` variables that select them. Pure
// functions; nothing here touches a file, a process or the network.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hermes {

// `.env` as name -> value (a later line wins; a present empty value counts as present).
using EnvMap = std::map<std::string, std::string>;

// One row of the provider host table: the hosts that name one provider, tested in table order.
struct ProviderHosts {
  std::string_view panel_key;
  std::vector<std::string_view> hosts;
};
// The public API hosts of the providers, in the order they are tested against a base URL.
const std::vector<ProviderHosts>& provider_host_table();

// The API-key variable of a Hermes provider id (anything unknown counts as `openai`).
std::string hermes_api_key_env_key(std::string_view provider_id);
// The base-URL variable of a Hermes provider id; `kimi-coding-cn` has none.
std::optional<std::string> hermes_base_url_env_key(std::string_view provider_id);
// A panel provider key (exactly as received) and the base URL -> the Hermes provider id.
std::string hermes_env_provider(std::string_view panel_key, const std::optional<std::string>& base_url);
// A Hermes id, panel key or alias (trimmed, lower-cased) -> the panel provider key, possibly empty.
std::string hermes_ui_provider(std::string_view provider, const std::optional<std::string>& base_url);
// The panel provider key whose public host the base URL contains, if any.
std::optional<std::string> hermes_provider_from_base_url(std::string_view base_url);
// The panel provider key of the first variable group present in `.env`, if any.
std::optional<std::string> hermes_provider_from_env(const EnvMap& env);
// The API key for a Hermes provider id: the first of its variables present (empty when none).
std::string hermes_read_api_key_from_env(const EnvMap& env, std::string_view provider_id);

}  // namespace hermes
