// The gateway's port and address, and the API server key: the one kept by the panel and the one
// read back from `.env`.
#include <gtest/gtest.h>

#include "commands/hermes/config.hpp"
#include "commands/panel/panel.hpp"
#include "tests/unit/hermes/hermes_env.hpp"
#include "tests/unit/support/file_checks.hpp"

namespace {

using hermes_testing::HermesEnv;

// Feeds hand-written `config.yaml`, settings and `.env` texts to the `hermes` functions and checks
// the port, URL, locality and key they give back. The helpers replace one input at a time and the
// functions are called again straight after, so each case relies on the files being read afresh.
// The later tests cover the key the panel makes for itself: its shape, its file mode, and its way
// through `.env`. A plain test without the fixture checks the key's shape, as that needs no files.
class HermesAddress : public ::testing::Test {
 protected:
  HermesEnv env;
  void config(const std::string& text) { env.write(env.hermes_home() / "config.yaml", text); }
  // Takes JSON rather than text so that a test can store a null or a number where a URL belongs.
  void gateway_url(const json& value) { env.search().write_settings(json{{"hermes", {{"gatewayUrl", value}}}}.dump()); }
};

// The key is looked for line by line, whatever its indentation, and the first usable value wins: 0
// and 70000 are passed over for 9000 and +9004, while 9001 beats the 9002 after it. A trailing
// comment, a carriage return or a missing blank after the colon does no harm, but a quoted number
// is not read and leaves the default 8642.
TEST_F(HermesAddress, PortFromConfig) {
  struct Case {
    const char* text;
    std::uint16_t port;
  } cases[] = {
      {"api_server_port: 0\nplatforms:\n  api_server:\n    api_server_port: 9000\n", 9000},
      {"api_server_port: 9001 # mine\napi_server_port: 9002\n", 9002},
      {"api_server_port: \"9003\"\n", 8642},
      {"api_server_port: 70000\napi_server_port: +9004\r\n", 9004},
      {"api_server_port: 65535\n", 65535},
      {"api_server_port:9005\n", 9005},
      {"port: 1\n", 8642},
      {"", 8642},
  };
  for (const auto& c : cases) {
    config(c.text);
    EXPECT_EQ(hermes::hermes_gateway_port(), c.port) << c.text;
  }
  std::filesystem::remove(env.hermes_home() / "config.yaml");
  EXPECT_EQ(hermes::hermes_gateway_port(), 8642);
}

TEST_F(HermesAddress, UrlAndLocality) {
  // A port other than the default 8642 shows that the fallback URL is built from the config.
  config("api_server_port: 9100\n");
  struct Case {
    json setting;
    std::string url;
    bool local;
  } cases[] = {
      {nullptr, "http://127.0.0.1:9100", true},
      {"   ", "http://127.0.0.1:9100", true},
      {42, "http://127.0.0.1:9100", true},
      {"http://192.168.1.5:8642///", "http://192.168.1.5:8642", false},
      {" HTTP://LOCALHOST:8642/ ", " HTTP://LOCALHOST:8642/ ", true},
      {"https://[::1]:9", "https://[::1]:9", true},
      {"http://127.0.0.1", "http://127.0.0.1", false},
      {"http://localhost/", "http://localhost", false},
      {"http://example.com:8642", "http://example.com:8642", false},
  };
  // Null, blank and non-text settings fall back to the loopback URL. Trailing slashes go, but the
  // value ending in a blank is returned as it is, although it still counts as local. A loopback
  // host without a port is not local.
  for (const auto& c : cases) {
    gateway_url(c.setting);
    EXPECT_EQ(hermes::hermes_gateway_url(), c.url) << c.setting.dump();
    EXPECT_EQ(hermes::hermes_gateway_url_is_local(), c.local) << c.setting.dump();
  }
  // Settings that do not parse act like a missing URL and raise no error.
  env.search().write_settings("not json");
  EXPECT_EQ(hermes::hermes_gateway_url(), "http://127.0.0.1:9100");
}

// Each URL misses one requirement: a numeric address, no path, a port, a port up to 65535, or
// octets up to 255.
TEST_F(HermesAddress, GatewayProbeTriesOnlySocketAddresses) {
  // Nothing listens here, and nothing needs to: these are never tried, so the answer is false
  // without a connection attempt (a host name would otherwise be resolved).
  for (const char* url : {"http://localhost:1", "http://127.0.0.1:1/path", "http://[::1]", "http://127.0.0.1:99999",
                          "http://999.0.0.1:80", ""}) {
    EXPECT_FALSE(hermes::gateway_answers(url, 1)) << url;
  }
}

// The first matching line wins and blanks around its value are cut, but quotes stay part of the
// key. A blank before the equals sign, a comment mark or a longer name keeps a line from matching.
TEST_F(HermesAddress, ServerKeyReadBack) {
  struct Case {
    const char* env_text;
    const char* key;
  } cases[] = {
      {"API_SERVER_KEY=\n", ""},
      {"A=1\n  API_SERVER_KEY= first-key  \nAPI_SERVER_KEY=second\n", "first-key"},
      {"API_SERVER_KEY=\"quoted\"\n", "\"quoted\""},
      {"API_SERVER_KEY =spaced\n# API_SERVER_KEY=commented\n", ""},
      {"API_SERVER_KEYS=x\n", ""},
  };
  for (const auto& c : cases) {
    env.write(env.hermes_home() / ".env", c.env_text);
    EXPECT_EQ(hermes::api_server_key(), c.key) << c.env_text;
  }
  std::filesystem::remove(env.hermes_home() / ".env");
  EXPECT_EQ(hermes::api_server_key(), "");
}

TEST_F(HermesAddress, ProvisionedKeyIsMadeOnceAndKeptOwnerOnly) {
  const std::string key = hermes::provisioned_api_server_key();
  EXPECT_TRUE(hermes::is_api_server_key(key)) << key;
  const auto file = hermes::api_server_key_file();
  EXPECT_EQ(file.parent_path(), commands::panel_runtime_dir());
  EXPECT_EQ(testing_support::mode_of(file), 0600u);
  EXPECT_EQ(hermes::provisioned_api_server_key(), key);
  // Not in the settings file, which the page can read.
  EXPECT_EQ(testing_support::slurp(commands::panel_config_path()).find(key), std::string::npos);

  // A damaged file is replaced by a new key, still owner-only.
  env.write(file, "not a key\n", 0644);
  // The damaged file was left at mode 0644, so the 0600 below has to be set by the replacement and
  // cannot be left over from the first key.
  const std::string fresh = hermes::provisioned_api_server_key();
  EXPECT_TRUE(hermes::is_api_server_key(fresh));
  EXPECT_EQ(testing_support::mode_of(file), 0600u);
  // The key survives the `.env` read-back rule unchanged.
  env.write(env.hermes_home() / ".env",
            hermes::new_env_file(hermes::hermes_env_edit("openai", "sk", std::nullopt, fresh).write));
  EXPECT_EQ(hermes::api_server_key(), fresh);
}

// A key is seven lowercase letters, a dash and seven more. "abcdef-ghijklmn" has the right length
// of 15 but its dash is one place early.
TEST(HermesKeyShape, Check) {
  for (const char* good : {"abcdefg-hijklmn", "zzzzzzz-aaaaaaa"}) EXPECT_TRUE(hermes::is_api_server_key(good));
  for (const char* bad : {"", "abcdefghijklmno", "Abcdefg-hijklmn", "abcdef-ghijklmn", "abcdefg-hijklm1",
                          "abcdefg-hijklmno"}) {
    EXPECT_FALSE(hermes::is_api_server_key(bad)) << bad;
  }
}

}  // namespace
