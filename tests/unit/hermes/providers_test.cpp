// Translation between the panel's provider keys, Hermes Agent's provider ids and its `.env` names.
#include <gtest/gtest.h>

#include "commands/hermes/providers.hpp"

namespace {

using hermes::EnvMap;
using std::nullopt;
using std::optional;
using std::string;

TEST(HermesProviders, VariablesPerProviderId) {
  struct Case {
    const char* id;
    const char* key;
    optional<string> base;
  } cases[] = {
      {"openai", "OPENAI_API_KEY", "OPENAI_BASE_URL"},
      {"anthropic", "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL"},
      {"openrouter", "OPENROUTER_API_KEY", "OPENROUTER_BASE_URL"},
      {"gemini", "GOOGLE_API_KEY", "GEMINI_BASE_URL"},
      {"zai", "GLM_API_KEY", "GLM_BASE_URL"},
      {"kimi-coding", "KIMI_API_KEY", "KIMI_BASE_URL"},
      {"kimi-coding-cn", "KIMI_CN_API_KEY", nullopt},
      {"minimax", "MINIMAX_API_KEY", "MINIMAX_BASE_URL"},
      {"minimax-cn", "MINIMAX_CN_API_KEY", "MINIMAX_CN_BASE_URL"},
      {"alibaba", "DASHSCOPE_API_KEY", "DASHSCOPE_BASE_URL"},
      {"deepseek", "DEEPSEEK_API_KEY", "DEEPSEEK_BASE_URL"},
      {"xai", "XAI_API_KEY", "XAI_BASE_URL"},
      {"Anthropic", "OPENAI_API_KEY", "OPENAI_BASE_URL"},
      {"", "OPENAI_API_KEY", "OPENAI_BASE_URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hermes::hermes_api_key_env_key(c.id), c.key) << c.id;
    EXPECT_EQ(hermes::hermes_base_url_env_key(c.id), c.base) << c.id;
  }
}

TEST(HermesProviders, PanelKeyToProviderId) {
  struct Case {
    const char* key;
    optional<string> url;
    const char* id;
  } cases[] = {
      {"moonshot", "https://api.moonshot.cn/v1", "kimi-coding-cn"},
      {"kimi", "HTTPS://API.MOONSHOT.CN///", "kimi-coding-cn"},
      {"moonshot", "https://api.moonshot.ai/v1", "kimi-coding"},
      {"moonshot", nullopt, "kimi-coding"},
      {"kimi-for-coding", "https://api.kimi.com/coding/v1", "kimi-coding"},
      {"minimax", "https://api.minimaxi.com/v1", "minimax-cn"},
      {"minimax", "https://api.minimax.chat/v1", "minimax-cn"},
      {"minimax", "https://api.minimax.io/v1", "minimax"},
      {"minimax-cn", nullopt, "minimax-cn"},
      {"Anthropic", nullopt, "openai"},
      {" anthropic", nullopt, "openai"},
      {"anthropic", nullopt, "anthropic"},
      {"kimi-coding-cn", "https://api.moonshot.cn/v1", "openai"},
      {"zhipu", nullopt, "zai"},
      {"z.ai", nullopt, "zai"},
      {"google-genai", nullopt, "gemini"},
      {"dashscope", nullopt, "alibaba"},
      {"deepseek", nullopt, "deepseek"},
      {"openrouter", nullopt, "openrouter"},
      {"xai", nullopt, "xai"},
      {"siliconflow", nullopt, "openai"},
      {"custom", "https://api.anthropic.com", "openai"},
      {"", nullopt, "openai"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hermes::hermes_env_provider(c.key, c.url), c.id) << c.key << " " << c.url.value_or("-");
  }
}

TEST(HermesProviders, ProviderIdOrAliasToPanelKey) {
  struct Case {
    const char* provider;
    optional<string> url;
    const char* key;
  } cases[] = {
      {"  Kimi-Coding-CN ", nullopt, "moonshot"},
      {"kimi-coding", nullopt, "moonshot"},
      {"GLM", nullopt, "zhipu"},
      {"gemini", nullopt, "google"},
      {"alibaba", nullopt, "aliyun"},
      {"minimax-cn", nullopt, "minimax"},
      {"DeepSeek", nullopt, "deepseek"},
      {"openai", nullopt, "openai"},
      {" Custom-Thing ", nullopt, "custom-thing"},
      {"", "https://api.kimi.com/coding/v1", "kimi-coding"},
      {"  ", "https://api.deepseek.com/v1", "deepseek"},
      {"", "https://example.com/v1", ""},
      {"", "", ""},
      {"", nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hermes::hermes_ui_provider(c.provider, c.url), c.key) << "[" << c.provider << "]";
  }
}

TEST(HermesProviders, ProviderFromBaseUrl) {
  struct Case {
    const char* url;
    optional<string> key;
  } cases[] = {
      {"https://api.anthropic.com", "anthropic"},
      {"https://openrouter.ai/api/v1", "openrouter"},
      {"https://api.minimax.io/v1", "minimax"},
      {"https://api.kimi.com/coding/v1", "kimi-coding"},
      {"https://api.moonshot.cn/v1", "moonshot"},
      {"  HTTPS://API.MOONSHOT.AI/V1// ", "moonshot"},
      {"https://generativelanguage.googleapis.com/v1beta", "google"},
      {"https://api.deepseek.com", "deepseek"},
      {"https://dashscope-intl.aliyuncs.com/compatible-mode/v1", "aliyun"},
      {"https://open.bigmodel.cn/api/paas/v4", "zhipu"},
      {"https://api.z.ai/api/paas/v4", "zhipu"},
      {"https://api.x.ai/v1", "xai"},
      {"https://api.openai.com/v1", "openai"},
      // A substring test on the whole address: a proxy path naming a host matches that host.
      {"https://gw.example/openrouter.ai/v1", "openrouter"},
      {"https://example.com/v1", nullopt},
      {"   ", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hermes::hermes_provider_from_base_url(c.url), c.key) << c.url;
}

TEST(HermesProviders, ProviderFromEnvFollowsTheGroupOrder) {
  struct Case {
    EnvMap env;
    optional<string> key;
  } cases[] = {
      {{{"OPENAI_API_KEY", "a"}, {"KIMI_API_KEY", "b"}}, "moonshot"},
      {{{"OPENROUTER_API_KEY", "x"}}, "openrouter"},
      {{{"GEMINI_BASE_URL", ""}}, "google"},
      {{{"Z_AI_API_KEY", "z"}, {"DEEPSEEK_API_KEY", "d"}}, "zhipu"},
      {{{"ANTHROPIC_BASE_URL", "u"}, {"OPENAI_API_KEY", "o"}}, "anthropic"},
      {{{"OPENAI_BASE_URL", "u"}}, "openai"},
      {{{"API_SERVER_KEY", "k"}}, nullopt},
      {{}, nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hermes::hermes_provider_from_env(c.env), c.key);
}

TEST(HermesProviders, ApiKeyLookup) {
  struct Case {
    EnvMap env;
    const char* id;
    const char* key;
  } cases[] = {
      {{{"GLM_API_KEY", ""}, {"ZAI_API_KEY", "z"}}, "zai", ""},
      {{{"ZAI_API_KEY", "z"}, {"Z_AI_API_KEY", "y"}}, "zai", "z"},
      {{{"GEMINI_API_KEY", "g"}}, "gemini", "g"},
      {{{"OPENROUTER_API_KEY", "r"}}, "openai", "r"},
      {{{"OPENROUTER_API_KEY", "r"}}, "anything", "r"},
      {{{"OPENAI_API_KEY", "o"}, {"KIMI_API_KEY", "k"}}, "openai", "o"},
      {{{"KIMI_API_KEY", "k"}}, "kimi-coding-cn", ""},
      {{{"KIMI_CN_API_KEY", "c"}}, "kimi-coding-cn", "c"},
      {{{"OPENAI_API_KEY", "o"}}, "deepseek", ""},
      {{}, "openai", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hermes::hermes_read_api_key_from_env(c.env, c.id), c.key) << c.id;
}

}  // namespace
