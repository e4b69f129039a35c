// The dialect rules on their own: API-type mapping, base-URL normalisation, Anthropic-dialect
// authentication, reply extraction, think-tag stripping and error texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/models/probe.hpp"

namespace {
using commands::kApiAnthropic;
using commands::kApiGemini;
using commands::kApiOpenAi;

TEST(ModelDialects, ApiTypeMapping) {
  struct Case {
    std::optional<std::string> input;
    std::string_view want;
  };
  const Case cases[] = {
      {"anthropic-messages", kApiAnthropic},
      {"anthropic", kApiAnthropic},
      {" anthropic \t", kApiAnthropic},
      {"Anthropic", kApiOpenAi},  // matching is case-sensitive
      {"google-gemini", kApiGemini},
      {"\ngoogle-gemini ", kApiGemini},
      {"gemini", kApiOpenAi},
      {"openai-completions", kApiOpenAi},
      {"openai-responses", kApiOpenAi},
      {"ollama", kApiOpenAi},
      {"", kApiOpenAi},
      {std::nullopt, kApiOpenAi},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::normalize_model_api_type(c.input), c.want) << c.input.value_or("<absent>");
  }
}

TEST(ModelDialects, BaseUrlNormalisation) {
  struct Case {
    std::string url;
    std::optional<std::string> type;
    std::string want;
  };
  const Case cases[] = {
      {"http://h/v1/chat/completions/", "openai-completions", "http://h/v1"},
      {"http://127.0.0.1:11434/api", "ollama", "http://127.0.0.1:11434/v1"},
      {"http://127.0.0.1:11434", "google-gemini", "http://127.0.0.1:11434/v1"},
      {"http://h:11434/v1/", "openai-completions", "http://h:11434/v1"},
      {"http://h:11434", "anthropic", "http://h:11434/v1"},  // /v1 once, not twice
      {"http://h:11434/api/tags", std::nullopt, "http://h:11434/v1"},
      {"https://h", "anthropic", "https://h/v1"},
      {"https://h", "openai-completions", "https://h"},
      {"https://h/v1", "anthropic-messages", "https://h/v1"},
      {"https://h/v1/messages", "anthropic-messages", "https://h/v1"},
      {"https://h/v1/models", "google-gemini", "https://h/v1"},
      {"https://h/api/v1/chat/completions", "openai-completions", "https://h/api/v1"},
      {"https://h/x/api", "openai-completions", "https://h/x"},
      {"https://h/api/chat", "openai-completions", "https://h"},
      {"https://h/v1/responses//", "openai-responses", "https://h/v1"},
      {"https://h/v1/completions", "openai-completions", "https://h/v1"},
      // Only one suffix goes, the first that matches in the fixed order.
      {"https://h/v1/chat/completions/models", "openai-completions", "https://h/v1/chat/completions"},
      {"https://h/v1beta//models//", "google-gemini", "https://h/v1beta"},
      // Leading blanks stay; the caller's text is otherwise used as given.
      {"  https://h/v1/", "openai-completions", "  https://h/v1"},
      {"https://h/anthropic", "anthropic", "https://h/anthropic/v1"},
      {"", "anthropic", "/v1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::normalize_base_url_for_api(c.url, c.type), c.want)
        << c.url << " as " << c.type.value_or("<absent>");
  }
}

TEST(ModelDialects, AnthropicAuthentication) {
  struct Case {
    std::string key;
    std::string base;
    core::HttpHeaders want;
  };
  const Case cases[] = {
      {"", "https://api.example.com/v1", {}},
      {"", "https://api.kimi.com/coding/v1", {}},
      {"sk-ant-1", "https://api.example.com/v1", {{"x-api-key", "sk-ant-1"}}},
      {"sk-kimi-abc", "https://api.example.com/v1", {{"Authorization", "Bearer sk-kimi-abc"}}},
      {"plain", "https://api.kimi.com/coding/v1", {{"Authorization", "Bearer plain"}}},
      {"SK-KIMI-abc", "https://api.example.com/v1", {{"x-api-key", "SK-KIMI-abc"}}},
      {" sk-kimi-abc", "https://api.example.com/v1", {{"x-api-key", " sk-kimi-abc"}}},  // the key is not trimmed
  };
  for (const auto& c : cases) {
    core::HttpRequest req;
    req.headers = {{"anthropic-version", "2023-06-01"}};
    auto out = commands::add_anthropic_auth(req, c.key, c.base);
    core::HttpHeaders want = {{"anthropic-version", "2023-06-01"}};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(out.headers, want) << c.key << " at " << c.base;
  }
}

TEST(ModelDialects, ThinkTagStripping) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain answer", "plain answer"},
      {"<think>a</think> Hello <think>b\nc</think> there \n", "Hello  there"},
      {"  before<think>never closed", "before"},
      {"<think>only thinking</think>", ""},
      {"x</think>y<think>z", "x</think>y"},  // a closing tag before any opening one stays
      {"<think>a<think>b</think>c</think>d", "c</think>d"},
      {"<THINK>kept</THINK> <think attr>kept</think>", "<THINK>kept</THINK> <think attr>kept</think>"},
      {"\u3000全角空白\u3000", "全角空白"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::strip_think_tags(c.in), c.want) << c.in;
}

TEST(ModelDialects, ReplyExtraction) {
  struct Case {
    const char* reply;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      // Anthropic: text blocks joined, other blocks skipped.
      {R"({"content":[{"type":"text","text":"Hel"},{"type":"thinking","thinking":"x"},{"type":"text","text":"lo"}]})",
       "Hello"},
      {R"({"content":[{"type":"text","text":"<think>x</think> Hi "}]})", "Hi"},
      {R"({"content":[{"type":"thinking","thinking":"x"}],"choices":[{"message":{"content":"fallback"}}]})", "fallback"},
      {R"({"content":"a string","output":{"text":"out"}})", "out"},
      // Gemini: the first part of the first candidate only.
      {R"({"candidates":[{"content":{"parts":[{"text":"gem"},{"text":"ini"}]}}]})", "gem"},
      {R"({"candidates":[{"content":{"parts":[{"text":""},{"text":"second"}]}}]})", std::nullopt},
      {R"({"candidates":[]})", std::nullopt},
      // OpenAI: content, else reasoning marked as such and not stripped.
      {R"({"choices":[{"message":{"content":"<think>t</think>answer"}}]})", "answer"},
      {R"({"choices":[{"message":{"content":"","reasoning_content":"r <think>k</think>"}}]})", "[reasoning] r <think>k</think>"},
      {R"({"choices":[{"message":{"content":null,"reasoning_content":""}}]})", std::nullopt},
      {R"({"choices":[{"delta":{"content":"streamed"}}]})", std::nullopt},
      {R"({"output":{"text":"<think>t</think> plain "}})", "plain"},
      {R"({"output":"text"})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::extract_llm_content(json::parse(c.reply)), c.want) << c.reply;
  }
}

TEST(ModelDialects, ErrorMessageFromBody) {
  struct Case {
    std::string body;
    long status;
    std::string want;
  };
  const Case cases[] = {
      {R"({"error":{"message":"bad key"},"message":"top"})", 401, "bad key"},
      {R"({"error":"flat","message":"top"})", 400, "top"},
      {R"({"error":{"message":7},"message":"top"})", 400, "top"},
      {R"({"error":{"code":403}})", 403, "HTTP 403 Forbidden"},
      {"<html>oops</html>", 500, "HTTP 500 Internal Server Error"},
      {"", 401, "HTTP 401 Unauthorized"},
      {R"(["message"])", 404, "HTTP 404 Not Found"},
      {"gateway down", 599, "HTTP 599 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::extract_error_message(c.body, c.status), c.want) << c.body;
}

TEST(ModelDialects, UrlComponentEscapesEverythingButUnreservedBytes) {
  EXPECT_EQ(commands::url_component("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(commands::url_component("a&b=c#d/e?f g%+:"), "a%26b%3Dc%23d%2Fe%3Ff%20g%25%2B%3A");
  EXPECT_EQ(commands::url_component("键"), "%E9%94%AE");
}

}  // namespace
