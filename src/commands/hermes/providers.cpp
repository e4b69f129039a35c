/*
 * Translates between provider names, base URLs and environment variable names by looking them up
 * in fixed tables and alias lists. On the way to Hermes, a panel key and base URL first become a
 * provider id, and that id then selects the variable names. On the way back, an id or alias is
 * folded into a panel key, or the key is inferred from a host in the URL or from the variables
 * present. The two vocabularies differ, as in `zai` against `zhipu` or `gemini` against `google`,
 * so a value must be translated before it is used on the other side.
 */
#include "commands/hermes/providers.hpp"

#include <array>

#include "commands/panel/panel.hpp"
#include "core/utf8.hpp"

namespace hermes {

namespace {

constexpr std::string_view kMinimaxCnChat = "api.minimaxi.com";
constexpr std::string_view kMinimaxCnSecond = "api.minimax.chat";
constexpr std::string_view kMinimaxIntl = "api.minimax.io";
constexpr std::string_view kMoonshotIntl = "api.moonshot.ai";
constexpr std::string_view kMoonshotCn = "api.moonshot.cn";
// The bare domain, so that a base URL on any of its hosts selects the `-cn` id, not just the API
// host above.
constexpr std::string_view kMoonshotCnDomain = "moonshot.cn";

struct IdVars {
  std::string_view id;
  std::string_view api_key;
  std::string_view base_url;  // empty: none
};
// The `openai` row must stay first, as vars_of falls back to row 0. The array size must follow the
// rows: a spare row would have an empty id, and an empty lookup would match it instead of falling
// back.
constexpr std::array<IdVars, 12> kIdVars{{
    {"openai", "OPENAI_API_KEY", "OPENAI_BASE_URL"},
    {"anthropic", "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL"},
    {"openrouter", "OPENROUTER_API_KEY", "OPENROUTER_BASE_URL"},
    {"gemini", "GOOGLE_API_KEY", "GEMINI_BASE_URL"},
    {"zai", "GLM_API_KEY", "GLM_BASE_URL"},
    {"kimi-coding", "KIMI_API_KEY", "KIMI_BASE_URL"},
    {"kimi-coding-cn", "KIMI_CN_API_KEY", ""},
    {"minimax", "MINIMAX_API_KEY", "MINIMAX_BASE_URL"},
    {"minimax-cn", "MINIMAX_CN_API_KEY", "MINIMAX_CN_BASE_URL"},
    {"alibaba", "DASHSCOPE_API_KEY", "DASHSCOPE_BASE_URL"},
    {"deepseek", "DEEPSEEK_API_KEY", "DEEPSEEK_BASE_URL"},
    {"xai", "XAI_API_KEY", "XAI_BASE_URL"},
}};

// Ids are matched exactly, case included. A panel key such as `zhipu` is no id and would yield the
// OpenAI variables, so it has to pass through hermes_env_provider first.
const IdVars& vars_of(std::string_view id) {
  for (const auto& row : kIdVars) {
    if (row.id == id) return row;
  }
  return kIdVars[0];
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> options) {
  for (auto o : options) {
    if (s == o) return true;
  }
  return false;
}

// Surrounding white space and every trailing "/" removed, ASCII capitals made small.
std::string normalized_url(std::string_view url) {
  std::string_view t = commands::trim_ws(url);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return core::ascii_lower(t);
}

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

// Built on the first call and shared afterwards. The table is searched from the top and the first
// host found decides the key.
const std::vector<ProviderHosts>& provider_host_table() {
  static const std::vector<ProviderHosts> table{
      {"anthropic", {"api.anthropic.com"}},
      {"openrouter", {"openrouter.ai"}},
      {"minimax", {kMinimaxCnChat, kMinimaxIntl, kMinimaxCnSecond}},
      {"kimi-coding", {"api.kimi.com"}},
      {"moonshot", {kMoonshotIntl, kMoonshotCn}},
      {"google", {"generativelanguage.googleapis.com"}},
      {"deepseek", {"api.deepseek.com"}},
      {"aliyun", {"dashscope.aliyuncs.com", "dashscope-intl.aliyuncs.com"}},
      {"zhipu", {"open.bigmodel.cn", "api.z.ai"}},
      {"xai", {"api.x.ai"}},
      {"openai", {"api.openai.com"}},
  };
  return table;
}

std::string hermes_api_key_env_key(std::string_view provider_id) {
  return std::string(vars_of(provider_id).api_key);
}

std::optional<std::string> hermes_base_url_env_key(std::string_view provider_id) {
  auto v = vars_of(provider_id).base_url;
  // The empty column becomes nullopt, so a caller can tell that no variable exists and doesn't use
  // an empty name.
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// `key` is compared as given, without trimming or lower-casing, so "XAI" ends at the `openai`
// default like any unknown key. The URL matters for the Kimi and MiniMax names alone, where it
// picks the region.
std::string hermes_env_provider(std::string_view key, const std::optional<std::string>& base_url) {
  const std::string url = normalized_url(base_url.value_or(""));
  if (key == "xai") return "xai";
  if (one_of(key, {"zai", "glm", "z-ai", "z.ai", "zhipu"})) return "zai";
  if (one_of(key, {"kimi", "moonshot", "kimi-coding", "kimi-for-coding"})) {
    return contains(url, kMoonshotCnDomain) ? "kimi-coding-cn" : "kimi-coding";
  }
  if (one_of(key, {"google", "gemini", "google-genai"})) return "gemini";
  if (one_of(key, {"aliyun", "alibaba", "dashscope"})) return "alibaba";
  if (key == "minimax") {
    return contains(url, kMinimaxCnChat) || contains(url, kMinimaxCnSecond) ? "minimax-cn" : "minimax";
  }
  if (key == "minimax-cn") return "minimax-cn";
  if (key == "deepseek") return "deepseek";
  if (key == "anthropic") return "anthropic";
  if (key == "openrouter") return "openrouter";
  return "openai";
}

std::string hermes_ui_provider(std::string_view provider, const std::optional<std::string>& base_url) {
  const std::string p = core::ascii_lower(commands::trim_ws(provider));
  // The URL is consulted just for a blank provider; a name that is present wins even if the URL
  // points to another host.
  if (p.empty()) return hermes_provider_from_base_url(base_url.value_or("")).value_or("");
  if (p == "xai") return "xai";
  if (one_of(p, {"zai", "glm", "z-ai", "z.ai", "zhipu"})) return "zhipu";
  if (one_of(p, {"kimi", "moonshot", "kimi-coding", "kimi-coding-cn", "kimi-for-coding"})) return "moonshot";
  if (one_of(p, {"google", "gemini", "google-genai"})) return "google";
  if (one_of(p, {"aliyun", "alibaba", "dashscope"})) return "aliyun";
  // The region is dropped here, so going back to a Hermes id needs the base URL again.
  if (one_of(p, {"minimax", "minimax-cn"})) return "minimax";
  return p;  // deepseek, anthropic, openrouter, openai and anything unknown stay as they are
}

std::optional<std::string> hermes_provider_from_base_url(std::string_view base_url) {
  const std::string url = normalized_url(base_url);
  if (url.empty()) return std::nullopt;
  for (const auto& row : provider_host_table()) {
    for (auto host : row.hosts) {
      // Looks for the host anywhere in the URL, path included, without parsing it.
      // "dashscope-intl.aliyuncs.com" does not contain "dashscope.aliyuncs.com", which is why the
      // table lists both.
      if (contains(url, host)) return std::string(row.panel_key);
    }
  }
  return std::nullopt;
}

std::optional<std::string> hermes_provider_from_env(const EnvMap& env) {
  // Group order is the priority: with both GLM_API_KEY and OPENAI_API_KEY present the answer is
  // `zhipu`, since the `openai` group is tried last. A base URL variable is enough to select its
  // group.
  static const std::vector<std::pair<std::vector<std::string_view>, std::string_view>> groups{
      {{"KIMI_API_KEY", "KIMI_BASE_URL", "KIMI_CN_API_KEY"}, "moonshot"},
      {{"MINIMAX_CN_API_KEY", "MINIMAX_CN_BASE_URL", "MINIMAX_API_KEY", "MINIMAX_BASE_URL"}, "minimax"},
      {{"GOOGLE_API_KEY", "GEMINI_API_KEY", "GEMINI_BASE_URL"}, "google"},
      {{"GLM_API_KEY", "ZAI_API_KEY", "Z_AI_API_KEY", "GLM_BASE_URL"}, "zhipu"},
      {{"DASHSCOPE_API_KEY", "DASHSCOPE_BASE_URL"}, "aliyun"},
      {{"DEEPSEEK_API_KEY", "DEEPSEEK_BASE_URL"}, "deepseek"},
      {{"XAI_API_KEY", "XAI_BASE_URL"}, "xai"},
      {{"ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL"}, "anthropic"},
      {{"OPENROUTER_API_KEY", "OPENROUTER_BASE_URL"}, "openrouter"},
      {{"OPENAI_API_KEY", "OPENAI_BASE_URL"}, "openai"},
  };
  for (const auto& [names, key] : groups) {
    for (auto name : names) {
      if (env.count(std::string(name))) return std::string(key);
    }
  }
  return std::nullopt;
}

std::string hermes_read_api_key_from_env(const EnvMap& env, std::string_view id) {
  std::vector<std::string_view> names;
  // These two ids accept several key names, more than the single one vars_of gives for writing, so
  // they are listed in order of preference.
  if (id == "zai") {
    names = {"GLM_API_KEY", "ZAI_API_KEY", "Z_AI_API_KEY"};
  } else if (id == "gemini") {
    names = {"GOOGLE_API_KEY", "GEMINI_API_KEY"};
  } else if (one_of(id, {"xai", "minimax", "minimax-cn", "alibaba", "deepseek", "anthropic", "openrouter",
                         "kimi-coding", "kimi-coding-cn"})) {
    names = {vars_of(id).api_key};
  } else {
    // For `openai` and unknown ids, the keys of other providers serve as fallbacks. With
    // GOOGLE_API_KEY and DEEPSEEK_API_KEY set but no OPENAI_API_KEY or KIMI_API_KEY, the Google
    // key is returned.
    names = {"OPENAI_API_KEY",    "KIMI_API_KEY",      "GOOGLE_API_KEY",     "GEMINI_API_KEY",
             "DEEPSEEK_API_KEY",  "XAI_API_KEY",       "DASHSCOPE_API_KEY",  "GLM_API_KEY",
             "MINIMAX_CN_API_KEY", "MINIMAX_API_KEY",  "ANTHROPIC_API_KEY",  "OPENROUTER_API_KEY"};
  }
  for (auto name : names) {
    auto it = env.find(std::string(name));
    // Presence decides, not content: an empty GLM_API_KEY ends the search even if ZAI_API_KEY
    // holds a value. The result then looks the same as when no variable is found.
    if (it != env.end()) return it->second;
  }
  return "";
}

}  // namespace hermes
