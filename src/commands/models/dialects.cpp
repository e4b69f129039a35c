// The rules of the three request dialects: which one a stored API type means, where its endpoints
// lie, how it authenticates, and how its replies and errors read.
#include <array>

#include "commands/models/probe.hpp"
#include "commands/panel/panel.hpp"

namespace commands {

namespace {

// The length test has to come first, because the unsigned subtraction would wrap for a text
// shorter than the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void drop_trailing_slashes(std::string& url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
}

// The pointer leads into `obj`, so it must not outlive that value; a temporary is good only within
// the same expression.
const std::string* text_member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const json* array_member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

// An absent, empty or unknown type falls back to the OpenAI dialect, so callers get one of three
// names. Matching ignores surrounding white space but not case.
std::string normalize_model_api_type(std::optional<std::string_view> api_type) {
  std::string_view t = api_type ? trim_ws(*api_type) : std::string_view();
  if (t == kApiAnthropic || t == "anthropic") return std::string(kApiAnthropic);
  if (t == kApiGemini) return std::string(kApiGemini);
  return std::string(kApiOpenAi);
}

std::string normalize_base_url_for_api(std::string_view base_url, std::optional<std::string_view> api_type) {
  // Users paste whatever address their provider's page shows, endpoint path included.
  static constexpr std::array<std::string_view, 9> kEndpointSuffixes = {
      "/api/chat", "/api/generate", "/api/tags", "/api",    "/chat/completions",
      "/completions", "/responses", "/messages", "/models"};
  std::string url(base_url);
  drop_trailing_slashes(url);
  // At most one suffix is removed. "/chat/completions" has to stand before "/completions", or an
  // address with the longer path would keep "/chat".
  for (std::string_view suffix : kEndpointSuffixes) {
    if (ends_with(url, suffix)) {
      url.resize(url.size() - suffix.size());
      break;
    }
  }
  // Removing the suffix can expose another slash: "host//models" is cut to "host/" and only here
  // becomes "host".
  drop_trailing_slashes(url);
  // "host:11434/api/chat" has lost its path by now and becomes "host:11434/v1". The next line then
  // finds "/v1" in place and does not double it.
  if (ends_with(url, ":11434")) url += "/v1";  // Ollama's OpenAI-compatible endpoints live there
  if (normalize_model_api_type(api_type) == kApiAnthropic && !ends_with(url, "/v1")) url += "/v1";
  return url;
}

// Adds one of two headers, never both; with an empty key the request goes back without
// authentication. Either the address or the key's prefix is enough to select the bearer form.
core::HttpRequest add_anthropic_auth(core::HttpRequest req, const std::string& api_key, std::string_view base_url) {
  if (api_key.empty()) return req;
  const bool bearer = base_url.find(kKimiAnthropic.domain) != std::string_view::npos ||
                      api_key.starts_with(kKimiAnthropic.key_prefix);
  if (bearer) {
    req.headers.emplace_back("Authorization", "Bearer " + api_key);
  } else {
    req.headers.emplace_back("x-api-key", api_key);
  }
  return req;
}

std::string strip_think_tags(std::string_view text) {
  static constexpr std::string_view kOpen = "<think>", kClose = "</think>";
  std::string out(text);
  for (;;) {
    auto open = out.find(kOpen);
    if (open == std::string::npos) break;
    // Searching from the opening tag skips a stray closing tag in front of it, which would make
    // the length to erase wrong.
    auto close = out.find(kClose, open);
    if (close == std::string::npos) {
      // An unclosed block runs to the end of the text, so everything from the tag on is dropped:
      // "ok<think>abc" gives "ok".
      out.resize(open);
      break;
    }
    // Each pass removes one block and searches again from the start, so
    // "a<think>x</think>b<think>y</think>" ends as "ab".
    out.erase(open, close + kClose.size() - open);
  }
  return std::string(trim_ws(out));
}

// The reply shapes are tried in turn, and one that holds no usable text falls through to the next.
// A text made up only of a think block gives an empty string, not nullopt, so callers can still
// tell that the model answered.
std::optional<std::string> extract_llm_content(const json& reply) {
  if (const json* content = array_member(reply, "content")) {  // Anthropic
    std::string joined;
    for (const auto& block : *content) {
      const std::string* type = text_member(block, "type");
      const std::string* text = text_member(block, "text");
      // Text may be spread over several blocks, so they are joined in order; blocks of other types
      // are skipped.
      if (type && *type == "text" && text) joined += *text;
    }
    if (!joined.empty()) return strip_think_tags(joined);
  }
  if (const json* candidates = array_member(reply, "candidates"); candidates && !candidates->empty()) {  // Gemini
    const json& first = candidates->front();
    if (first.is_object() && first.contains("content")) {
      // Only the first part of the first candidate is read.
      if (const json* parts = array_member(first["content"], "parts"); parts && !parts->empty()) {
        if (const std::string* text = text_member(parts->front(), "text"); text && !text->empty()) {
          return strip_think_tags(*text);
        }
      }
    }
  }
  if (const json* choices = array_member(reply, "choices"); choices && !choices->empty()) {  // OpenAI
    const json& first = choices->front();
    if (first.is_object() && first.contains("message")) {
      const json& message = first["message"];
      if (const std::string* text = text_member(message, "content"); text && !text->empty()) {
        return strip_think_tags(*text);
      }
      // Reasoning models may spend the whole token budget on thinking; that still proves they answer.
      if (const std::string* reasoning = text_member(message, "reasoning_content"); reasoning && !reasoning->empty()) {
        // The prefix marks text that is reasoning rather than an answer.
        return "[reasoning] " + *reasoning;
      }
    }
  }
  if (reply.is_object() && reply.contains("output")) {
    if (const std::string* text = text_member(reply["output"], "text"); text && !text->empty()) {
      return strip_think_tags(*text);
    }
  }
  return std::nullopt;
}

// Prefers error.message, then a top-level message, then the HTTP status. An "error" that is a
// plain string has no message member, so {"error": "x", "message": "m"} gives "m".
std::string extract_error_message(std::string_view body, long status) {
  json parsed = json::parse(body, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    if (parsed.contains("error")) {
      if (const std::string* message = text_member(parsed["error"], "message")) return *message;
    }
    if (const std::string* message = text_member(parsed, "message")) return *message;
  }
  return "HTTP " + status_with_reason(status);
}

std::string status_with_reason(long status) {
  std::string shown = core::status_text(status);
  // A text that is nothing but the number means no reason phrase was found for the status, so a
  // marker is added.
  if (shown == std::to_string(status)) shown += " <unknown status code>";
  return shown;
}

// A percent sign is encoded as well, so pass raw text only: a space gives "%20", but passing "%20"
// gives "%2520".
std::string url_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace commands
