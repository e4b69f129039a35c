// config.yaml and .env as lines: the panel's lines replaced, every other byte kept; what a real
// YAML parser makes of the result.
#include <gtest/gtest.h>

#include "commands/hermes/config.hpp"
#include "core/process.hpp"
#include "tests/unit/hermes/hermes_env.hpp"
#include "tests/unit/support/file_checks.hpp"

namespace {

using hermes::merge_env_file;
using hermes::merge_hermes_config_yaml;
using hermes::normalize_hermes_config_yaml_content;

// Feeds config and .env text to the functions in the hermes namespace and compares whole result
// strings, so a lost blank line or a moved key fails a test. The tables hold one input and its
// expected output per row. Two tests also hand the merged or fresh text to python3, because equal
// text does not show how a parser types a value. One test works on a real file in a HermesEnv
// home. The blocks below are the ones the merge appends, in this order, when the input mentions
// none of the three names; other rows put them in the input to keep that step quiet.
const std::string kBlocks =
    "platform_toolsets:\n  api_server:\n    - hermes-api-server\n"
    "terminal:\n  backend: local\n"
    "platforms:\n  api_server:\n    enabled: true\n";

// What Debian's python3-yaml reads from `text`, as JSON.
json yaml_parse(const std::string& text) {
  // The text travels on stdin, so quotes and line breaks in it need no escaping for the command
  // line.
  core::ProcessRequest p{.program = "/usr/bin/python3",
                         .args = {"-c", "import json,sys,yaml; print(json.dumps(yaml.safe_load(sys.stdin.read())))"}};
  p.stdin_data = text;
  p.timeout = std::chrono::seconds(30);
  auto r = core::run_process(p);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // An ASSERT cannot be used in a function that returns a value, so a failed python run carries on
  // to here. Its empty output is read as JSON null, and the caller's comparisons fail instead of
  // the parser throwing.
  return json::parse(r.out.empty() ? "null" : r.out);
}

TEST(HermesConfigText, FreshFile) {
  // The spaces around the base URL are trimmed, and its line lands inside the model block,
  // directly after default.
  EXPECT_EQ(hermes::fresh_config_yaml("gpt-5", "  https://api.example/v1  "),
            "# Hermes Agent configuration (managed by Tavlin)\nmodel:\n  default: gpt-5\n"
            "  base_url: https://api.example/v1\n"
            "platform_toolsets:\n  api_server:\n    - hermes-api-server\n"
            "terminal:\n  backend: local\ndelegation: {}\nplatforms:\n  api_server:\n    enabled: true\n");
  EXPECT_EQ(hermes::fresh_config_yaml("m", "   "), hermes::fresh_config_yaml("m", std::nullopt));
  auto parsed = yaml_parse(hermes::fresh_config_yaml("qwen/qwen3", std::nullopt));
  EXPECT_EQ(parsed["model"]["default"], "qwen/qwen3");
  // A bare "delegation:" would come back as null here; the braces make it an empty mapping.
  EXPECT_EQ(parsed["delegation"], json::object());
  EXPECT_EQ(parsed["platforms"]["api_server"]["enabled"], true);
}

TEST(HermesConfigText, MergeCases) {
  const std::string base = "  base_url: https://b.example/v1\n";
  struct Case {
    const char* name;
    std::string in;
    // Inserted as it stands below default, so it must bring its own two-space indent and line
    // feed; empty means no such line.
    std::string base_line;
    // The old model block goes as a whole, with its provider, its base URL and the blank line
    // after it. With two blocks, the new one stands between "a: 1" and "b: 2", and the second
    // block's "z: 1" disappears too. Without a model block, the new one follows the existing text
    // and comes before the appended blocks. CRLF becomes LF, and a last line without a line feed
    // gets one.
    std::string out;
  } cases[] = {
      {"empty text", "", "", "model:\n  default: NEW\n" + kBlocks},
      {"model on its own line", "model: old-one\n" + kBlocks, "", "model:\n  default: NEW\n" + kBlocks},
      {"old block with provider and base url, blank line after",
       "# top\nmodel:\n  default: old\n  provider: openrouter\n  base_url: https://old\n\nterminal:\n  backend: docker\n"
       "platform_toolsets: {}\nplatforms: {}\n",
       base,
       "# top\nmodel:\n  default: NEW\n  base_url: https://b.example/v1\nterminal:\n  backend: docker\n"
       "platform_toolsets: {}\nplatforms: {}\n"},
      {"two model blocks: one, where the first stood",
       "a: 1\nmodel:\n  default: x\nb: 2\nmodel: y\n  z: 1\nc: 3\n" + kBlocks, "",
       "a: 1\nmodel:\n  default: NEW\nb: 2\nc: 3\n" + kBlocks},
      {"CRLF and no final line feed", "model: x\r\nkeep: \"a\"\r\nplatform_toolsets:\r\nterminal:\r\nplatforms:", "",
       "model:\n  default: NEW\nkeep: \"a\"\nplatform_toolsets:\nterminal:\nplatforms:\n"},
      {"toolsets present, terminal added on a line of its own", "platform_toolsets:\n  x: 1", "",
       "platform_toolsets:\n  x: 1\nmodel:\n  default: NEW\nterminal:\n  backend: local\n"
       "platforms:\n  api_server:\n    enabled: true\n"},
      {"a nested or commented mention counts as present",
       "# platforms: none\nextra:\n  terminal: a\n  platform_toolsets: b\n", "",
       "# platforms: none\nextra:\n  terminal: a\n  platform_toolsets: b\nmodel:\n  default: NEW\n"},
      {"one leading space is top level", " model: x\nk: v\n" + kBlocks, "",
       "model:\n  default: NEW\nk: v\n" + kBlocks},
      {"bare delegation repaired, nested one kept",
       "delegation:\nmodel: a\nother:\n  delegation:\n" + kBlocks, "",
       "delegation: {}\nmodel:\n  default: NEW\nother:\n  delegation:\n" + kBlocks},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_hermes_config_yaml(c.in, "NEW", c.base_line), c.out) << c.name;
}

TEST(HermesConfigText, MergedFileKeepsCommentsAndUnknownKeysForTheYamlParser) {
  // Mixes what the merge has to handle in one file: an inline comment on the replaced line, a
  // provider to drop, a bare delegation and flow-style values. None of the three appended blocks
  // is present.
  const std::string fixture =
      "# my settings\n"
      "model:\n"
      "  default: old-model   # the old one\n"
      "  provider: custom\n"
      "agent:\n"
      "  max_turns: 60\n"
      "  personalities: [helpful, terse]\n"
      "\n"
      "# keep this\n"
      "memory:\n"
      "  memory_enabled: true\n"
      "delegation:\n"
      "compression: {threshold: 0.85}\n";
  const std::string out =
      merge_hermes_config_yaml(fixture, "anthropic/claude-sonnet-4", hermes::base_url_line("https://x.example/v1"));
  // Comments are checked in the raw text because the parser discards them.
  EXPECT_NE(out.find("# my settings\n"), std::string::npos);
  EXPECT_NE(out.find("\n# keep this\nmemory:\n  memory_enabled: true\n"), std::string::npos);
  auto parsed = yaml_parse(out);
  // Comparing the whole object also proves that "provider: custom" is gone, which a check of
  // default alone would miss.
  EXPECT_EQ(parsed["model"], json({{"default", "anthropic/claude-sonnet-4"}, {"base_url", "https://x.example/v1"}}));
  EXPECT_EQ(parsed["agent"], json({{"max_turns", 60}, {"personalities", {"helpful", "terse"}}}));
  EXPECT_EQ(parsed["memory"]["memory_enabled"], true);
  EXPECT_EQ(parsed["compression"]["threshold"], 0.85);
  EXPECT_EQ(parsed["delegation"], json::object());
  EXPECT_EQ(parsed["platform_toolsets"]["api_server"], json({"hermes-api-server"}));
  EXPECT_EQ(parsed["terminal"]["backend"], "local");
}

TEST(HermesConfigText, DelegationRepair) {
  struct Case {
    // Blank and whitespace-only lines do not count as a value: in the second row the search passes
    // two of them, meets "next" at column zero and repairs the key, yet leaves those lines in
    // place. One line indented by spaces or a tab is enough to keep the key as it is. Unlike the
    // merge, this function adds no final line feed.
    std::string in, out;
  } cases[] = {
      {"a: 1\ndelegation:", "a: 1\ndelegation: {}"},
      {"delegation:\n\n  \nnext: 1\n", "delegation: {}\n\n  \nnext: 1\n"},
      {"delegation:  \nnext: 1\n", "delegation: {}\nnext: 1\n"},
      {"delegation:\n  max: 3\n", "delegation:\n  max: 3\n"},
      {"delegation:\n\tmax: 3\n", "delegation:\n\tmax: 3\n"},
      {"parent:\n  delegation:\n", "parent:\n  delegation:\n"},
      {"delegation: {}\n", "delegation: {}\n"},
      {"a: 1\r\nb: 2\r\n", "a: 1\nb: 2\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_hermes_config_yaml_content(c.in), c.out) << c.in;
}

TEST(HermesConfigText, RepairOfTheFileOnDisk) {
  hermes_testing::HermesEnv env;
  const auto file = env.hermes_home() / "config.yaml";
  // The result tells whether the file was rewritten. A missing file gives false and is not
  // created.
  EXPECT_FALSE(hermes::sanitize_hermes_config_file_if_needed(file));
  EXPECT_FALSE(std::filesystem::exists(file));

  env.write(file, "a: 1\ndelegation: {}\n", 0640);
  EXPECT_FALSE(hermes::sanitize_hermes_config_file_if_needed(file));

  // The mode 0640 is set so that the check below can show that the rewrite keeps the file's own
  // permissions.
  env.write(file, "a: 1\ndelegation:\n", 0640);
  EXPECT_TRUE(hermes::sanitize_hermes_config_file_if_needed(file));
  EXPECT_EQ(testing_support::slurp(file), "a: 1\ndelegation: {}\n");
  EXPECT_EQ(testing_support::mode_of(file), 0640u);

  // CRLF alone is reason enough for a rewrite, even with no delegation key in the file.
  env.write(file, "a: 1\r\n");
  EXPECT_TRUE(hermes::sanitize_hermes_config_file_if_needed(file));
  EXPECT_EQ(testing_support::slurp(file), "a: 1\n");

  // The byte 0xFF cannot occur in valid UTF-8, so reading the file as text must fail. The bytes
  // are compared again at the end to show that the failure wrote nothing.
  env.write(file, "a: \xff\n");
  try {
    hermes::sanitize_hermes_config_file_if_needed(file);
    ADD_FAILURE() << "no error for a file that is not text";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("读取 config.yaml 失败: ")) << e.what();
  }
  EXPECT_EQ(testing_support::slurp(file), "a: \xff\n");
}

TEST(HermesConfigText, ModelWalk) {
  struct Case {
    std::string text;
    // The last default in the block wins, so "a" followed by 'b' gives b. A blank line does not
    // end the block, but an unindented key does, which is why "late" is not taken. Nested quotes
    // are both stripped, and an empty value counts as no value, leaving the search to go on to the
    // block or end in nullopt.
    std::optional<std::string> model;
  } cases[] = {
      {"model: gpt-5\n", "gpt-5"},
      {"model: \"'quoted'\"\n", "quoted"},
      {"model: \"\"\n  default: from-block\n", "from-block"},
      {"model:\r\n  default: a\r\n  default: 'b'\r\n", "b"},
      {"model:\n  provider: x\nother: 1\n  default: late\n", std::nullopt},
      {"model:\n\n  default: after-blank\n", "after-blank"},
      {"x:\n  model: nested\n", "nested"},
      {"model:\n  default: a\nagent:\n  model: later\n", "a"},
      {"agent: {}\n", std::nullopt},
      {"model:\n  default: \"\"\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hermes::read_config_model(c.text), c.model) << c.text;
}

TEST(HermesEnvText, EditListsPerProvider) {
  auto edit = hermes::hermes_env_edit("kimi-coding-cn", " sk-1 ", "https://api.moonshot.cn/v1", "abcdefg-hijklmn");
  // The count covers the whole removal list, so adding or dropping a variable there means changing
  // this number as well.
  EXPECT_EQ(edit.remove.size(), 28u);
  EXPECT_EQ(edit.remove.front(), "OPENAI_API_KEY");
  EXPECT_EQ(edit.remove.back(), "API_SERVER_KEY");
  // The API key keeps its surrounding spaces, and this provider gets no base URL variable although
  // a URL was passed.
  EXPECT_EQ(edit.write, (hermes::EnvPairs{{"KIMI_CN_API_KEY", " sk-1 "},
                                          {"GATEWAY_ALLOW_ALL_USERS", "true"},
                                          {"API_SERVER_KEY", "abcdefg-hijklmn"}}));
  // Here the URL is trimmed and written as a fourth pair, after the server key; the blank URL
  // below leaves three pairs.
  auto with_base = hermes::hermes_env_edit("deepseek", "k", "  https://api.deepseek.com  ", "abcdefg-hijklmn");
  EXPECT_EQ(with_base.write.back(), (std::pair<std::string, std::string>{"DEEPSEEK_BASE_URL", "https://api.deepseek.com"}));
  EXPECT_EQ(hermes::hermes_env_edit("openai", "k", "   ", "abcdefg-hijklmn").write.size(), 3u);
}

TEST(HermesEnvText, Merge) {
  const std::vector<std::string> remove{"OPENAI_API_KEY", "API_SERVER_KEY"};
  const hermes::EnvPairs write{{"DEEPSEEK_API_KEY", "sk"}, {"API_SERVER_KEY", "abcdefg-hijklmn"}};
  // Written pairs go to the end in the order given, even when the file already had the same name
  // further up.
  const std::string tail = "DEEPSEEK_API_KEY=sk\nAPI_SERVER_KEY=abcdefg-hijklmn\n";
  struct Case {
    // Names are compared without the spaces around them, so "OPENAI_API_KEY = old" is removed, and
    // so are both of two duplicates. A commented or exported line has a different name part and
    // stays.
    std::string in, out;
  } cases[] = {
      {"", tail},
      {"OPENAI_API_KEY = old\n", tail},
      {"# OPENAI_API_KEY=old\nexport OPENAI_API_KEY=x\n", "# OPENAI_API_KEY=old\nexport OPENAI_API_KEY=x\n" + tail},
      {"A=1\nOPENAI_API_KEY=a\n\nOPENAI_API_KEY=b\nnot a pair\n  B = 2 ", "A=1\n\nnot a pair\n  B = 2 \n" + tail},
      {"API_SERVER_KEY=old\r\nC=3", "C=3\n" + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_env_file(c.in, remove, write), c.out) << c.in;
  EXPECT_EQ(hermes::new_env_file(write), tail);
}

}  // namespace
