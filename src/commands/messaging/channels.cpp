// Messaging channels: one section per platform under `channels` of openclaw.json, written from the
// channels page's forms and read back into them. A save also keeps the platform's plugin allowed,
// switches on the gateway's chat-completions endpoint where the platform needs it and may bind an
// agent to the channel. Every successful write restarts the gateway in the background.
#include "commands/messaging/messaging.hpp"

#include "commands/config/store.hpp"
#include "commands/gateway/service_commands.hpp"
#include "commands/panel/panel.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
using dispatch::CommandError;

// Returns the object stored under `key`, adding an empty one when the key is missing. A value of
// another type, null included, throws `error` instead of being replaced, so a malformed file is
// reported rather than overwritten. The result is a reference into `parent`, so edits made through
// it land in the document itself.
json& object_member(json& parent, const std::string& key, std::string_view error) {
  auto it = parent.find(key);
  if (it == parent.end()) return parent[key] = json::object();
  if (!it->is_object()) throw CommandError(std::string(error));
  return *it;
}

// Follows the same rule as object_member for lists: a missing key gets an empty array, and a value
// of another type throws `error`.
json& array_member(json& parent, const std::string& key, std::string_view error) {
  auto it = parent.find(key);
  if (it == parent.end()) return parent[key] = json::array();
  if (!it->is_array()) throw CommandError(std::string(error));
  return *it;
}

namespace {

// Copies the trimmed view into a string of its own, so the result does not depend on the lifetime
// of `text`.
std::string trimmed(std::string_view text) { return std::string(core::trim_unicode(text)); }

// A trimmed text of the form; nothing when the key is missing or holds no text.
std::optional<std::string> form_text(const json& form, const char* key) {
  // Blank and absent stay distinct here: a key holding "  " gives an empty string, while a missing
  // key or a number gives nothing.
  auto it = form.find(key);
  if (it == form.end() || !it->is_string()) return std::nullopt;
  return trimmed(it->get_ref<const std::string&>());
}

// A credential of the form: the empty text when it is missing or not a text.
std::string required_text(const json& form, const char* key) { return form_text(form, key).value_or(""); }

// Reduces an optional id to a usable one: a blank id such as "  " becomes nothing, so later code
// only has to ask whether the id is there.
std::optional<std::string> non_blank(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string t = trimmed(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

// True when `key` holds text with at least one character that is not whitespace. A missing key, a
// non-text value and "  " all give false.
bool blank_free_text(const json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() && !core::trim_unicode(it->get_ref<const std::string&>()).empty();
}

// A text that is not empty (untrimmed), as the readers take credentials.
std::optional<std::string> non_empty_text(const json& node, const char* key) {
  if (!node.is_object()) return std::nullopt;
  auto it = node.find(key);
  // Only a zero-length text is refused. A text of spaces passes here, although blank_free_text
  // would refuse it.
  if (it == node.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Returns the text exactly as stored, an empty one included. A node that is not an object gives
// nothing, so callers may pass a null node without checking it first.
std::optional<std::string> text_of(const json& node, const char* key) {
  if (!node.is_object()) return std::nullopt;
  auto it = node.find(key);
  if (it == node.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Side work of a save whose failure does not stop it.
void drop_legacy_backup(std::string_view plugin_id) {
  // Only CommandError is swallowed. An exception of another type still leaves the saver that
  // called this.
  try {
    cleanup_legacy_plugin_backup_dir(plugin_id);
  } catch (const CommandError&) {
  }
}

// The input shared by the platform savers. `platform` and `form` are references to the arguments
// of save_messaging_platform, so a request must not outlive that call. Both account ids have
// already been through non_blank: when present, they are trimmed and not empty.
struct SaveRequest {
  const std::string& platform;
  const json& form;
  std::optional<std::string> account;
  std::optional<std::string> original_account;
};

// Credentials are stored under `accounts`, never on the section itself; a save without an account
// id goes to the account "default". Both credentials are checked before the section is touched.
void save_qqbot(json& document, json& channels, const SaveRequest& r) {
  const std::string app_id = required_text(r.form, "appId");
  // The presence of `clientSecret` decides, not its content. A form that sends it blank fails the
  // check below even when `appSecret` is filled in.
  const std::string secret = r.form.contains("clientSecret") ? required_text(r.form, "clientSecret")
                                                             : required_text(r.form, "appSecret");
  if (app_id.empty()) throw CommandError("AppID 不能为空");
  if (secret.empty()) throw CommandError("ClientSecret 不能为空");

  json& section = object_member(channels, "qqbot", "qqbot 节点格式错误");
  section["enabled"] = true;
  // Credentials left on the section would win over the default account in read_qqbot_values, so
  // the form would keep showing the old ones after a save.
  for (const char* old_key : {"appId", "clientSecret", "appSecret", "token"}) section.erase(old_key);
  json& accounts = object_member(section, "accounts", "accounts 格式错误");
  const std::string key = r.account.value_or("default");
  // The entry is replaced as a whole. The token joins both parts: app id "123" and secret "abc"
  // give "123:abc", which read_qqbot_values can split again at the first colon.
  accounts[key] = json{{"appId", app_id}, {"clientSecret", secret}, {"token", app_id + ":" + secret}, {"enabled", true}};
  // Handles a rename: saving "b" from a form opened on "a" writes "b" and then removes "a". The
  // comparison keeps an unchanged name from erasing the entry just written.
  if (r.original_account && *r.original_account != key) accounts.erase(*r.original_account);

  // Both calls edit the same in-memory document as the section above, so the plugin and endpoint
  // settings belong to the same update as the credentials.
  ensure_openclaw_qqbot_plugin(document);
  ensure_chat_completions_enabled(document);
  drop_legacy_backup("qqbot");
  drop_legacy_backup("openclaw-qqbot");
}

// Writes one of two layouts. Without an account id, the new entry becomes the entire section,
// replacing what was there. With one, the section is kept and only its shared settings and the
// named account change.
void save_feishu(json& document, json& channels, const SaveRequest& r) {
  const std::string app_id = required_text(r.form, "appId");
  const std::string app_secret = required_text(r.form, "appSecret");
  if (app_id.empty() || app_secret.empty()) throw CommandError("App ID 和 App Secret 不能为空");

  json entry{{"appId", app_id}, {"appSecret", app_secret}, {"enabled", true}, {"connectionMode", "websocket"}};
  const std::string domain = required_text(r.form, "domain");
  if (!domain.empty()) entry["domain"] = domain;

  if (!r.account) {
    channels["feishu"] = std::move(entry);
  } else {
    json& section = object_member(channels, "feishu", "飞书节点格式错误");
    section["enabled"] = true;
    // A blank domain leaves the stored one in place, because the section is shared by its
    // accounts.
    if (!domain.empty()) section["domain"] = domain;
    section["connectionMode"] = "websocket";
    json& accounts = object_member(section, "accounts", "accounts 格式错误");
    // In this layout the domain and connection mode live on the section, so they are taken out of
    // the entry before it is stored as an account. read_platform_config looks for the domain on
    // the section as well.
    entry.erase("domain");
    entry.erase("connectionMode");
    accounts[*r.account] = std::move(entry);
    if (r.original_account && *r.original_account != *r.account) accounts.erase(*r.original_account);
  }

  // The plugin id differs from the channel key: the section stays under "feishu", while
  // "openclaw-lark" is the plugin allowed and the plugin entry "feishu" is disabled.
  ensure_plugin_allowed(document, "openclaw-lark");
  disable_legacy_plugin(document, "feishu");
  drop_legacy_backup("feishu");
  drop_legacy_backup("openclaw-lark");
}

// Builds the section from scratch and replaces the stored one, so settings that are not set here
// do not survive a save. A missing token is not an error; the key is just left out.
void save_discord(json& channels, const SaveRequest& r) {
  json section = json::object();
  if (auto token = form_text(r.form, "token")) section["token"] = *token;
  section["enabled"] = true;
  section["groupPolicy"] = "allowlist";
  section["dm"] = json{{"enabled", false}};
  section["retry"] = json{{"attempts", 3}, {"minDelayMs", 500}, {"maxDelayMs", 30000}, {"jitter", 0.1}};
  const std::string guild = required_text(r.form, "guildId");
  if (!guild.empty()) {
    // Without a channel id the rule covers the guild's channels through "*". read_platform_config
    // skips that key, so the form shows an empty channel field again.
    std::string channel = required_text(r.form, "channelId");
    if (channel.empty()) channel = "*";
    // Guild "42" with channel "7" becomes guilds.42.channels.7 with `allow` and `requireMention`
    // both true. Direct messages stay disabled through `dm` above.
    section["guilds"] = json{{guild,
                              {{"users", json::array({"*"})},
                               {"requireMention", true},
                               {"channels", {{channel, {{"allow", true}, {"requireMention", true}}}}}}}};
  }
  channels["discord"] = std::move(section);
}

// Replaces the whole section, as the Discord saver does, and turns the comma-separated user field
// into a list.
void save_telegram(json& channels, const SaveRequest& r) {
  json section = json::object();
  if (auto token = form_text(r.form, "botToken")) section["botToken"] = *token;
  section["enabled"] = true;
  auto users = r.form.find("allowedUsers");
  if (users != r.form.end() && users->is_string()) {
    json allow = json::array();
    std::string_view rest = users->get_ref<const std::string&>();
    // Splits at commas, trims the pieces and drops empty ones: " 12, ,34," gives "12" and "34".
    for (;;) {
      const auto comma = rest.find(',');
      // When no comma is left, `comma` is npos and substr takes the entire rest. The last piece is
      // therefore stored before the loop ends.
      const std::string piece = trimmed(rest.substr(0, comma));
      if (!piece.empty()) allow.push_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // An empty list is not written: a field holding only commas or spaces leaves `allowFrom` out
    // of the section.
    if (!allow.empty()) section["allowFrom"] = std::move(allow);
  }
  channels["telegram"] = std::move(section);
}

// Both ids are required, and the section is replaced as a whole. The key written here is the one
// platform_storage_key gives for either accepted platform name.
void save_dingtalk(json& document, json& channels, const SaveRequest& r) {
  const std::string client_id = required_text(r.form, "clientId");
  const std::string client_secret = required_text(r.form, "clientSecret");
  if (client_id.empty() || client_secret.empty()) throw CommandError("Client ID 和 Client Secret 不能为空");
  json section{{"clientId", client_id}, {"clientSecret", client_secret}, {"enabled", true}};
  // The gateway secrets are optional, and blank ones are left out instead of being stored as empty
  // texts.
  for (const char* key : {"gatewayToken", "gatewayPassword"}) {
    const std::string value = required_text(r.form, key);
    if (!value.empty()) section[key] = value;
  }
  channels["dingtalk-connector"] = std::move(section);

  ensure_plugin_allowed(document, "dingtalk-connector");
  ensure_chat_completions_enabled(document);
  drop_legacy_backup("dingtalk-connector");
}

// Makes the section, plugin, endpoint and binding changes inside one update_openclaw_config
// callback, so they form a single change to the document. Validation happens in there too, and its
// CommandError carries the message for the user.
ordered_json save_messaging_platform(const std::string& platform, const json& form,
                                     const std::optional<std::string>& account_id,
                                     const std::optional<std::string>& agent_id,
                                     const std::optional<std::string>& original_account_id) {
  const std::string key = platform_storage_key(platform);
  update_openclaw_config([&](json& document) {
    if (!document.is_object()) throw CommandError("配置格式错误");
    json& channels = object_member(document, "channels", "channels 节点格式错误");
    if (!form.is_object()) throw CommandError("表单数据格式错误");
    // Ids are normalised once here, so the savers and the agent binding agree on what counts as no
    // account.
    const SaveRequest r{platform, form, non_blank(account_id), non_blank(original_account_id)};
    const auto agent = non_blank(agent_id);

    if (platform == "qqbot") {
      save_qqbot(document, channels, r);
    } else if (platform == "feishu") {
      save_feishu(document, channels, r);
    } else if (platform == "discord") {
      save_discord(channels, r);
    } else if (platform == "telegram") {
      save_telegram(channels, r);
    } else if (platform == "dingtalk" || platform == "dingtalk-connector") {
      save_dingtalk(document, channels, r);
    } else {
      // A platform without a saver of its own has its form stored as it came. `enabled` is set
      // afterwards, so a value sent in the form cannot keep the channel off.
      json section = form;
      section["enabled"] = true;
      channels[key] = std::move(section);
    }

    // The binding gets the storage key, not the platform name: "dingtalk" is passed as
    // "dingtalk-connector". remove_messaging_platform compares `match.channel` with the same key.
    if (agent) create_agent_binding(document, *agent, key, r.account);
    return true;
  });
  // Comes after the update, so that the gateway reloads the new configuration and not the previous
  // one.
  start_gateway_reload_task();
  return ordered_json{{"ok", true}};
}

// With an account id, only that account and its bindings go, and the section stays even if no
// account is left. Without one, the section and every binding of the channel go. Removing
// something that is not there still succeeds and reloads the gateway.
ordered_json remove_messaging_platform(const std::string& platform, const std::optional<std::string>& account_id) {
  const std::string key = platform_storage_key(platform);
  const auto account = non_blank(account_id);
  update_openclaw_config([&](json& document) {
    if (!document.is_object()) return true;
    auto channels = document.find("channels");
    if (account) {
      if (channels != document.end() && channels->is_object()) {
        auto section = channels->find(key);
        if (section != channels->end() && section->is_object()) {
          auto accounts = section->find("accounts");
          if (accounts != section->end() && accounts->is_object()) accounts->erase(*account);
        }
      }
    } else if (channels != document.end() && channels->is_object()) {
      channels->erase(key);
    }

    auto bindings = document.find("bindings");
    if (bindings != document.end() && bindings->is_array()) {
      // Moves the surviving bindings into a new array in their old order, which avoids erasing
      // from the array while it is being walked. Records that are not objects or have no usable
      // `match` are kept.
      json kept = json::array();
      for (auto& record : *bindings) {
        bool drop = false;
        if (record.is_object()) {
          auto match = record.find("match");
          if (match != record.end() && match->is_object() && text_of(*match, "channel") == key) {
            // For account "a", a binding on this channel with accountId "a" is dropped, while one
            // with "b" or with no accountId stays. Without an account, the channel match alone is
            // enough.
            drop = !account || text_of(*match, "accountId") == account;
          }
        }
        if (!drop) kept.push_back(std::move(record));
      }
      *bindings = std::move(kept);
    }
    return true;
  });
  start_gateway_reload_task();
  return ordered_json{{"ok", true}};
}

// Changes only the `enabled` flag and leaves credentials and accounts as they are. A platform with
// no section is refused, so toggling cannot create an empty channel.
ordered_json toggle_messaging_platform(const std::string& platform, bool enabled) {
  const std::string key = platform_storage_key(platform);
  update_openclaw_config([&](json& document) {
    // Points into the document handed to the callback, so it is valid only inside it.
    json* section = nullptr;
    if (document.is_object()) {
      auto channels = document.find("channels");
      if (channels != document.end() && channels->is_object()) {
        auto it = channels->find(key);
        if (it != channels->end() && it->is_object()) section = &*it;
      }
    }
    if (!section) throw CommandError("平台 " + platform + " 未配置");
    (*section)["enabled"] = enabled;
    return true;
  });
  start_gateway_reload_task();
  return ordered_json{{"ok", true}};
}

ordered_json list_configured_platforms() {
  const json document = read_openclaw_config();
  ordered_json list = ordered_json::array();
  if (!document.is_object()) return list;
  auto channels = document.find("channels");
  if (channels == document.end() || !channels->is_object()) return list;
  // Each key under `channels` gets a row, even if its value is not an object; such a row shows as
  // enabled with no accounts.
  for (const auto& [key, section] : channels->items()) {
    ordered_json row;
    row["id"] = platform_id_for_key(key);
    // A missing or non-boolean `enabled` counts as on, the same default channel_enabled_check
    // uses.
    bool enabled = true;
    ordered_json accounts = ordered_json::array();
    if (section.is_object()) {
      auto on = section.find("enabled");
      if (on != section.end() && on->is_boolean()) enabled = on->get<bool>();
      auto acc = section.find("accounts");
      if (acc != section.end() && acc->is_object()) {
        for (const auto& [account_key, account] : acc->items()) {
          ordered_json entry{{"accountId", account_key}};
          // Of the stored credentials, only the app id goes into the list.
          if (auto app_id = text_of(account, "appId")) entry["appId"] = *app_id;
          accounts.push_back(std::move(entry));
        }
      }
    }
    row["enabled"] = enabled;
    row["accounts"] = std::move(accounts);
    list.push_back(std::move(row));
  }
  return list;
}

// The QQ bot's saved app id and secret: from the account asked for, else from the section or, when
// that holds no credential, its default account; a stored token "appId:secret" fills the gaps.
ordered_json read_qqbot_values(const json* section, const std::optional<std::string>& account_id, bool account_given) {
  // Stays null when the requested account does not exist. The reply is then `exists: false`, with
  // no fallback to the section or to the default account.
  const json* source = nullptr;
  if (section) {
    if (account_given) {
      if (section->is_object()) {
        auto accounts = section->find("accounts");
        if (accounts != section->end() && accounts->is_object()) {
          auto it = accounts->find(*account_id);
          if (it != accounts->end() && !it->is_null()) source = &*it;
        }
      }
    } else {
      source = section;
      // Credentials on the section take precedence. save_qqbot removes them from there, so a
      // section it has written is normally read through its default account.
      if (!qqbot_channel_has_credentials(*section) && section->is_object()) {
        auto accounts = section->find("accounts");
        if (accounts != section->end() && accounts->is_object()) {
          auto it = accounts->find("default");
          if (it != accounts->end() && !it->is_null()) source = &*it;
        }
      }
    }
  }
  std::optional<std::string> app_id;
  std::optional<std::string> secret;
  if (source && source->is_object()) {
    app_id = non_empty_text(*source, "appId");
    secret = non_empty_text(*source, source->contains("clientSecret") ? "clientSecret" : "appSecret");
    if (!app_id || !secret) {
      // Fields stored on their own win, and the token fills only what is missing. The split is at
      // the first colon, so "123:ab:c" gives app id "123" and secret "ab:c".
      const auto token = text_of(*source, "token");
      const auto colon = token ? token->find(':') : std::string::npos;
      if (colon != std::string::npos) {
        if (!app_id) app_id = trimmed(std::string_view(*token).substr(0, colon));
        if (!secret) secret = trimmed(std::string_view(*token).substr(colon + 1));
      }
    }
  }
  // One of the two values is enough for `exists: true`, so a half-filled configuration still
  // reaches the form.
  if (!app_id && !secret) return ordered_json{{"exists", false}};
  ordered_json values = ordered_json::object();
  if (app_id) values["appId"] = *app_id;
  if (secret) values["clientSecret"] = *secret;
  return ordered_json{{"exists", true}, {"values", std::move(values)}};
}

}  // namespace

// Two platforms are stored under a key that differs from their name; other names are used
// unchanged. Code that touches `channels` or a binding's `match.channel` needs this key. A new
// pair must also be added to platform_id_for_key.
std::string platform_storage_key(std::string_view platform) {
  if (platform == "dingtalk") return "dingtalk-connector";
  if (platform == "weixin") return "openclaw-weixin";
  return std::string(platform);
}

// The inverse of platform_storage_key, used so that the list shows "dingtalk" for a section stored
// as "dingtalk-connector".
std::string platform_id_for_key(std::string_view key) {
  if (key == "dingtalk-connector") return "dingtalk";
  if (key == "openclaw-weixin") return "weixin";
  return std::string(key);
}

// Walks down to the endpoint, creating missing levels, and sets only `enabled`, so neighbouring
// gateway settings are kept. A level of the wrong type throws an error that names its path.
void ensure_chat_completions_enabled(json& document) {
  if (!document.is_object()) throw CommandError("配置格式错误");
  json& gateway = object_member(document, "gateway", "gateway 节点格式错误");
  json& http = object_member(gateway, "http", "gateway.http 节点格式错误");
  json& endpoints = object_member(http, "endpoints", "gateway.http.endpoints 节点格式错误");
  json& chat = object_member(endpoints, "chatCompletions", "gateway.http.endpoints.chatCompletions 节点格式错误");
  chat["enabled"] = true;
}

// Reads `gateway.auth.<field>` and returns it trimmed. A missing level, a value that is not text
// and a blank text all give nothing.
std::optional<std::string> gateway_auth_value(const json& document, std::string_view field) {
  if (!document.is_object()) return std::nullopt;
  auto gateway = document.find("gateway");
  if (gateway == document.end() || !gateway->is_object()) return std::nullopt;
  auto auth = gateway->find("auth");
  if (auth == gateway->end() || !auth->is_object()) return std::nullopt;
  auto value = auth->find(std::string(field));
  if (value == auth->end() || !value->is_string()) return std::nullopt;
  std::string t = trimmed(value->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return t;
}

// One non-blank credential is enough, so a node holding only a token counts. The secret's key is
// chosen by presence, as in save_qqbot.
bool qqbot_channel_has_credentials(const json& node) {
  if (!node.is_object()) return false;
  const char* secret_key = node.contains("clientSecret") ? "clientSecret" : "appSecret";
  return blank_free_text(node, "appId") || blank_free_text(node, secret_key) || blank_free_text(node, "token");
}

ordered_json read_platform_config(const std::string& platform, const std::optional<std::string>& account_id) {
  const json document = read_openclaw_config();
  const std::string key = platform_storage_key(platform);
  const json* section = nullptr;
  if (document.is_object()) {
    auto channels = document.find("channels");
    if (channels != document.end() && channels->is_object()) {
      auto it = channels->find(key);
      if (it != channels->end()) section = &*it;
    }
  }
  // A blank account id is treated like none, so the section itself is read.
  const bool account_given = account_id && !core::trim_unicode(*account_id).empty();

  if (platform == "qqbot") return read_qqbot_values(section, account_id, account_given);

  // The node the form is filled from: the account asked for, else the section.
  json node;
  if (section) {
    if (account_given) {
      const json* account = nullptr;
      if (section->is_object()) {
        auto accounts = section->find("accounts");
        if (accounts != section->end() && accounts->is_object()) {
          auto it = accounts->find(*account_id);
          if (it != accounts->end()) account = &*it;
        }
      }
      // When the account is missing, the section stands in only if it has an `appId` of its own,
      // as in the layout without accounts. Otherwise `node` stays null and counts as not
      // configured.
      if (account) {
        node = *account;
      } else if (non_empty_text(*section, "appId")) {
        node = *section;
      }
    } else {
      node = *section;
    }
  }
  const bool exists = !node.is_null();
  ordered_json values = ordered_json::object();
  // Copies a field only when it is text. With a null node it copies nothing, which lets the Feishu
  // and DingTalk branches run without a section.
  auto take = [&](const char* from) {
    if (auto v = text_of(node, from)) values[from] = *v;
  };

  if (platform == "feishu") {
    take("appId");
    take("appSecret");
    // The domain comes from the section even when an account was asked for, because save_feishu
    // does not keep it in the account entry.
    if (section) {
      if (auto domain = text_of(*section, "domain")) values["domain"] = *domain;
    }
  } else if (platform == "discord") {
    if (!exists) return ordered_json{{"exists", false}};
    take("token");
    auto guilds = node.is_object() ? node.find("guilds") : node.end();
    // The form has room for one guild, so only the first key is shown. The emptiness check must
    // come before begin() is dereferenced.
    if (node.is_object() && guilds != node.end() && guilds->is_object() && !guilds->empty()) {
      const auto first = guilds->begin();
      values["guildId"] = first.key();
      if (first->is_object()) {
        auto chans = first->find("channels");
        if (chans != first->end() && chans->is_object()) {
          for (const auto& [chan, _] : chans->items()) {
            if (chan != "*") {
              values["channelId"] = chan;
              break;
            }
          }
        }
      }
    }
  } else if (platform == "telegram") {
    if (!exists) return ordered_json{{"exists", false}};
    take("botToken");
    auto allow = node.is_object() ? node.find("allowFrom") : node.end();
    if (node.is_object() && allow != node.end() && allow->is_array()) {
      std::string joined;
      bool first = true;
      // Joins the users with ", ", so "12" and "34" read "12, 34". save_telegram splits and trims
      // that back into the same list.
      for (const auto& user : *allow) {
        if (!user.is_string()) continue;
        if (!first) joined += ", ";
        joined += user.get_ref<const std::string&>();
        first = false;
      }
      values["allowedUsers"] = joined;
    }
  } else if (platform == "dingtalk" || platform == "dingtalk-connector") {
    for (const char* k : {"clientId", "clientSecret", "gatewayToken", "gatewayPassword"}) take(k);
    std::optional<std::string> mode;
    // `document` is const, and operator[] on a const json requires the key to exist, so each
    // lookup is guarded by `contains` first.
    if (document.is_object() && document.contains("gateway") && document["gateway"].is_object() &&
        document["gateway"].contains("auth")) {
      if (auto m = text_of(document["gateway"]["auth"], "mode")) mode = trimmed(*m);
    }
    // The gateway's own auth settings override the copy in the section. In token mode the password
    // is removed from the reply, and in password mode the token is. If the gateway holds no value
    // for the active mode, the section's copy stays.
    if (mode == "token") {
      if (auto token = gateway_auth_value(document, "token")) values["gatewayToken"] = *token;
      values.erase("gatewayPassword");
    } else if (mode == "password") {
      if (auto password = gateway_auth_value(document, "password")) values["gatewayPassword"] = *password;
      values.erase("gatewayToken");
    }
  } else {
    if (!exists) return ordered_json{{"exists", false}};
    if (node.is_object()) {
      for (const auto& [k, v] : node.items()) {
        // Only text fields go back into a generic form; `enabled`, numbers and nested objects are
        // left out.
        if (k != "enabled" && v.is_string()) values[k] = v;
      }
    }
    return ordered_json{{"exists", true}, {"values", std::move(values)}};
  }
  return ordered_json{{"exists", exists}, {"values", std::move(values)}};
}

void start_gateway_reload_task() {
  // The reload runs apart from the command, so the `ok` reply of a save, removal or toggle says
  // nothing about whether the gateway came back.
  core::spawn_task([] {
    try {
      reload_gateway();
    } catch (...) {
      // The page learns the gateway's state from its own status poll.
    }
  });
}

void register_channel_commands() {
  using dispatch::Args;
  // Optional ids are passed on as received; the functions called here decide that a blank one
  // means none.
  dispatch::register_handler("save_messaging_platform", [](const Args& a) -> ordered_json {
    return save_messaging_platform(a.text("platform"), a.value("form"), a.opt_text("accountId"), a.opt_text("agentId"),
                                   a.opt_text("originalAccountId"));
  });
  dispatch::register_handler("read_platform_config", [](const Args& a) -> ordered_json {
    return read_platform_config(a.text("platform"), a.opt_text("accountId"));
  });
  dispatch::register_handler("remove_messaging_platform", [](const Args& a) -> ordered_json {
    return remove_messaging_platform(a.text("platform"), a.opt_text("accountId"));
  });
  dispatch::register_handler("toggle_messaging_platform", [](const Args& a) -> ordered_json {
    return toggle_messaging_platform(a.text("platform"), a.boolean("enabled"));
  });
  dispatch::register_handler("list_configured_platforms",
                             [](const Args&) -> ordered_json { return list_configured_platforms(); });
}

}  // namespace commands
