// The models area: checking a model provider (its model list, one test request).
//
// Checking a model provider from the backend before or after it is stored in openclaw.json: the
// list of models it offers and one tiny chat request to one model. Three request dialects are
// spoken (OpenAI-compatible chat completions, Anthropic messages, Gemini generateContent); the
// provider is only what the caller passes, nothing is kept between calls and no file is written.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/http.hpp"

namespace commands {

// The Anthropic-compatible provider that wants a bearer token instead of `x-api-key`: recognised
// by its domain anywhere in the base URL, or by its own key prefix.
struct BearerAnthropicProvider {
  std::string_view domain;
  std::string_view key_prefix;
};
inline constexpr BearerAnthropicProvider kKimiAnthropic{"kimi.com", "sk-kimi-"};

// Whole-exchange limits of the two commands.
struct ModelProbeTimings {
  std::chrono::milliseconds list{15'000};
  std::chrono::milliseconds test{30'000};
};
void set_model_probe_timings_for_tests(const ModelProbeTimings& t);

// ---- dialect rules (dialects.cpp) ---------------------------------------------------------------

inline constexpr std::string_view kApiOpenAi = "openai-completions";
inline constexpr std::string_view kApiAnthropic = "anthropic-messages";
inline constexpr std::string_view kApiGemini = "google-gemini";

// One of the three canonical API types for any text the caller stored (trimmed; exact match;
// everything unknown, and nothing at all, is OpenAI-compatible).
std::string normalize_model_api_type(std::optional<std::string_view> api_type);

// The base URL to put endpoint paths after: trailing "/" and at most one pasted endpoint suffix
// removed, "/v1" added after the usual Ollama port and for the Anthropic dialect.
std::string normalize_base_url_for_api(std::string_view base_url, std::optional<std::string_view> api_type);

// `req` with the Anthropic dialect's authentication header: none for an empty key, a bearer token
// for the provider above, else `x-api-key`.
core::HttpRequest add_anthropic_auth(core::HttpRequest req, const std::string& api_key, std::string_view base_url);

// The answer text of a chat reply in any of the three shapes (think blocks removed), or nothing.
std::optional<std::string> extract_llm_content(const nlohmann::json& reply);

// `text` without "<think>…</think>" blocks (an unclosed one cuts the rest), trimmed.
std::string strip_think_tags(std::string_view text);

// The provider's error message from a reply body, else "HTTP <code> <reason>".
std::string extract_error_message(std::string_view body, long status);

// "401 Unauthorized"; "599 <unknown status code>" for a code without a standard reason phrase.
std::string status_with_reason(long status);

// `text` percent-encoded for a URL path segment or query value (only unreserved bytes kept).
std::string url_component(std::string_view text);

// ---- commands (probe.cpp) -------------------------------------------------------------------------

// The model ids the provider lists, sorted by bytes; never empty. Throws dispatch::CommandError.
std::vector<std::string> list_remote_models(const std::string& base_url, const std::string& api_key,
                                            const std::optional<std::string>& api_type);

// The model's answer to "Hi", an acknowledgement, or a warning that the connection works but the
// model refused the simple test. Throws dispatch::CommandError.
std::string test_model(const std::string& base_url, const std::string& api_key, const std::string& model_id,
                       const std::optional<std::string>& api_type);

void register_probe_commands();

}  // namespace commands
