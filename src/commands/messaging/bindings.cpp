// Route bindings: the top-level array `bindings` of openclaw.json, whose records send a channel's
// traffic (optionally one account's, optionally one peer's) to an agent. A record is known by its
// agent, channel and account; peers and further `match` keys do not make it another record.
#include "commands/config/store.hpp"
#include "commands/messaging/messaging.hpp"
#include "commands/panel/panel.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
using dispatch::CommandError;

namespace {

// Missing, empty and all-blank ids become "no account", and surrounding blanks are dropped: " a1 "
// and "a1" name the same record.
std::optional<std::string> normalise_account(const std::optional<std::string>& account_id) {
  if (!account_id) return std::nullopt;
  std::string trimmed(core::trim_unicode(*account_id));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool text_equals(const json& value, const std::string& text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// An absent key, a value that is not text and an empty text all count as no.
bool non_empty_text(const json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

bool record_matches(const json& record, const std::string& agent_id, const std::string& channel,
                    const std::optional<std::string>& account) {
  if (!record.is_object()) return false;
  auto agent = record.find("agentId");
  if (agent == record.end() || !text_equals(*agent, agent_id)) return false;
  auto match = record.find("match");
  if (match == record.end() || !match->is_object()) return false;
  auto ch = match->find("channel");
  if (ch == match->end() || !text_equals(*ch, channel)) return false;
  auto acc = match->find("accountId");
  // The account has to agree on both sides. A request for "a1" does not match a record without an
  // account, and a request without one does not match the record of "a1". A stored accountId that
  // is not text counts as absent.
  if (acc != match->end() && acc->is_string()) return account && acc->get_ref<const std::string&>() == *account;
  return !account;
}

// The peer of a binding from the page's `peer` value: a text id, or {kind, id}; nothing else.
std::optional<json> peer_of(const json& value) {
  if (value.is_string()) {
    if (value.get_ref<const std::string&>().empty()) return std::nullopt;
    // The text "u1" becomes {kind: "direct", id: "u1"}.
    return json{{"kind", "direct"}, {"id", value}};
  }
  if (value.is_object() && non_empty_text(value, "id")) {
    // Only `kind` and `id` are taken over; other keys of the page's object are dropped, and a
    // missing or empty kind becomes "direct".
    return json{{"kind", non_empty_text(value, "kind") ? value["kind"] : json("direct")}, {"id", value["id"]}};
  }
  return std::nullopt;
}

json new_record(const std::string& agent_id, const std::string& channel, const std::optional<std::string>& account,
                const json& binding_config) {
  json match = json::object();
  // A config that is not an object adds nothing, which lets callers pass null.
  if (binding_config.is_object()) {
    for (const auto& [key, value] : binding_config.items()) {
      // These two come from the arguments alone. Were they copied, a config naming another channel
      // or account could change which record this is, or leave an accountId on a record meant to
      // have none.
      if (key == "channel" || key == "accountId") continue;
      if (key == "peer") {
        // A peer without a usable id is left out without an error, so the binding then applies to
        // no particular peer.
        if (auto peer = peer_of(value)) match["peer"] = std::move(*peer);
        continue;
      }
      match[key] = value;
    }
  }
  match["channel"] = channel;
  // Without an account the key is left out, the form record_matches expects for such a record.
  if (account) match["accountId"] = *account;
  return json{{"type", "route"}, {"agentId", agent_id}, {"match", std::move(match)}};
}

// Insert or replace in the document; throws with the document unchanged.
void put_binding(json& document, const std::string& agent_id, const std::string& channel,
                 const std::optional<std::string>& account, const json& binding_config) {
  if (!document.is_object()) throw CommandError("配置格式错误");
  json& bindings = array_member(document, "bindings", "bindings 节点格式错误");
  // Built in full before the array is searched, so a failure while building leaves the stored
  // records alone.
  json record = new_record(agent_id, channel, account, binding_config);
  for (auto& stored : bindings) {
    if (record_matches(stored, agent_id, channel, account)) {
      // Replaces the first match whole and in its old position. Nothing is merged: a peer stored
      // earlier is gone unless the new config names it again.
      stored = std::move(record);
      return;
    }
  }
  bindings.push_back(std::move(record));
}

// Gives advice only; the binding is saved whatever this returns. A channel without a section
// yields one warning and the account is not looked at. Otherwise the account counts as configured
// when its entry under `accounts` has a non-empty `appId` or `token`.
std::vector<std::string> binding_warnings(const json& document, const std::string& channel, const std::string& account) {
  const json* section = nullptr;
  if (document.is_object()) {
    auto channels = document.find("channels");
    if (channels != document.end() && channels->is_object()) {
      auto s = channels->find(channel);
      if (s != channels->end()) section = &*s;
    }
  }
  if (!section) {
    return {"渠道「" + channel + "」尚未接入（channels." + channel + " 不存在），该绑定可能无法正常工作。"};
  }
  bool found = false;
  if (section->is_object()) {
    auto accounts = section->find("accounts");
    if (accounts != section->end() && accounts->is_object()) {
      auto entry = accounts->find(account);
      found = entry != accounts->end() && entry->is_object() &&
              (non_empty_text(*entry, "appId") || non_empty_text(*entry, "token"));
    }
  }
  if (found) return {};
  return {"账号「" + account + "」在 channels." + channel + ".accounts 下未找到对应配置，绑定可能无法正常路由消息。"};
}

ordered_json list_all_bindings() {
  const json document = read_openclaw_config();
  // A missing or mistyped `bindings` is shown as an empty list, not as an error.
  json bindings = json::array();
  if (document.is_object()) {
    auto it = document.find("bindings");
    if (it != document.end() && it->is_array()) bindings = *it;
  }
  return ordered_json{{"bindings", bindings}};
}

ordered_json save_agent_binding(const std::string& agent_id, const std::string& channel,
                                const std::optional<std::string>& account_id, const json& binding_config) {
  const auto account = normalise_account(account_id);
  std::vector<std::string> warnings;
  update_openclaw_config([&](json& document) {
    // Worked out inside the update, so the warnings describe the same document the binding goes
    // into. Without an account no check is made, not even for the channel.
    if (account) warnings = binding_warnings(document, channel, *account);
    put_binding(document, agent_id, channel, account, binding_config);
    return true;
  });
  // Reached only when the update did not throw, so a refused document starts no reload.
  start_gateway_reload_task();
  return ordered_json{{"ok", true}, {"warnings", warnings}};
}

ordered_json delete_agent_binding(const std::string& agent_id, const std::string& channel,
                                  const std::optional<std::string>& account_id) {
  const auto account = normalise_account(account_id);
  bool written = false;
  update_openclaw_config([&](json& document) {
    // Each early return leaves `written` false, so no reload is started when there is no array to
    // work on.
    if (!document.is_object()) return false;
    auto bindings = document.find("bindings");
    if (bindings == document.end() || !bindings->is_array()) return false;
    json kept = json::array();
    for (auto& record : *bindings) {
      // Drops every matching record, where put_binding replaces only the first. The others are
      // moved, not copied, which empties the old array; it is then replaced by `kept`.
      if (!record_matches(record, agent_id, channel, account)) kept.push_back(std::move(record));
    }
    *bindings = std::move(kept);
    written = true;
    return true;
  });
  if (written) start_gateway_reload_task();
  // The answer is the same whether or not a record matched, so deleting twice is no error.
  return ordered_json{{"ok", true}};
}

}  // namespace

void create_agent_binding(json& document, const std::string& agent_id, const std::string& channel,
                          const std::optional<std::string>& account_id) {
  // The null config leaves only channel and account in `match`, and an existing record of the same
  // identity is replaced by this bare form. Only the caller's document is changed: saving it and
  // reloading the gateway are left to the caller.
  put_binding(document, agent_id, channel, normalise_account(account_id), json());
}

void register_messaging_binding_commands() {
  using dispatch::Args;
  dispatch::register_handler("list_all_bindings", [](const Args&) -> ordered_json { return list_all_bindings(); });
  dispatch::register_handler("save_agent_binding", [](const Args& a) -> ordered_json {
    return save_agent_binding(a.text("agentId"), a.text("channel"), a.opt_text("accountId"), a.value("bindingConfig"));
  });
  dispatch::register_handler("delete_agent_binding", [](const Args& a) -> ordered_json {
    return delete_agent_binding(a.text("agentId"), a.text("channel"), a.opt_text("accountId"));
  });
}

}  // namespace commands
