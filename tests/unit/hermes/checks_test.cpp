// check_python and check_hermes through the command-line door, against Debian's real python3 and
// git and against stand-ins on a temporary search path.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "commands/hermes/runtime.hpp"
#include "core/process.hpp"
#include "tests/unit/hermes/gateway_child.hpp"
#include "tests/unit/hermes/hermes_env.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/program_child.hpp"

namespace {

using hermes_testing::HermesEnv;
namespace fs = std::filesystem;

// Runs check_python and check_hermes and compares the JSON they report with a prepared
// environment. Most tests go through invoke, which starts the program as a child with a chosen
// PATH; others call ok and vary only variables or files. The fixture puts scripted programs into
// env.bin(), and fake_path places that folder ahead of the system ones so that they win the
// search. The Hermes tests also write config.yaml, whose port decides where the gateway is looked
// for.
class HermesChecks : public testing_support::CommandTest<json> {
 protected:
  HermesEnv env;

  // The value of `--invoke <command>` run with the test's environment and this PATH.
  json invoke(const std::string& command, const std::string& path) {
    testing_support::ProgramChild child({"--invoke", command, "{}"}, {"PATH=" + path});
    auto lines = child.read_lines();
    EXPECT_EQ(child.wait(), 0);
    if (lines.empty()) return nullptr;
    // The reply is taken from the last line, so other output before it does no harm.
    json reply = json::parse(lines.back());
    EXPECT_EQ(reply["ok"], true) << lines.back();
    return reply["value"];
  }
  // The system folders stay on the path, so a tool without a script in env.bin() can still be
  // found there.
  std::string fake_path() const { return env.bin().string() + ":/usr/bin:/bin"; }
  // Both names are replaced together; otherwise a real interpreter further along the path could
  // answer for the missing one.
  void pythons(const std::string& python3_body, const std::string& python_body) {
    env.program("python3", python3_body);
    env.program("python", python_body);
  }
  // A config.yaml naming a port that nothing listens on.
  int quiet_port() {
    int port = hermes_testing::free_port();
    env.write(env.hermes_home() / "config.yaml", "api_server_port: " + std::to_string(port) + "\n");
    return port;
  }
};

// Only aarch64 maps to linux-arm64; any other machine name gives linux-x64.
std::string machine_platform() {
  utsname u{};
  ::uname(&u);
  return std::string(u.machine) == "aarch64" ? "linux-arm64" : "linux-x64";
}

TEST_F(HermesChecks, PythonAgainstTheRealInterpreterAndGit) {
  // The interpreter is asked for its own version numbers, so the expected value follows whatever
  // is installed.
  core::ProcessRequest probe{.program = "/usr/bin/python3", .args = {"-c", "import sys; print('%d.%d.%d' % sys.version_info[:3])"}};
  const std::string real = std::string(commands::trim_ws(core::run_process(probe).out));

  json v = invoke("check_python", "/usr/bin:/bin");
  EXPECT_EQ(v["platform"], machine_platform());
  EXPECT_EQ(v["installed"], true);
  EXPECT_EQ(v["version"], real);
  EXPECT_EQ(v["versionOk"], true);
  EXPECT_EQ(v["pythonCmd"], "python3");
  EXPECT_EQ(v["path"], "/usr/bin/python3");
  EXPECT_EQ(v["hasGit"], true);
  EXPECT_EQ(v["hasUv"], false);
  EXPECT_EQ(v["hasBrew"], false);
  // Whether pip and pipx exist depends on the machine, so only the type is checked.
  EXPECT_TRUE(v["hasPip"].is_boolean());
  EXPECT_TRUE(v["hasPipx"].is_boolean());
}

TEST_F(HermesChecks, PythonVersionsFromStandIns) {
  // The lowest accepted version is 3.10, compared as numbers: as text, 3.10.0 would sort before
  // 3.9.6. An old python3 still counts as installed. The suffix rc1 is dropped and 4.0 is filled
  // up to 4.0.0, but a bare 3 is no version, so python is tried next. Output on standard error is
  // ignored.
  struct Case {
    const char* python3;
    const char* python;
    json version;
    bool ok;
    json command;
  } cases[] = {
      {"echo 'Python 3.9.6'", "exit 1", "3.9.6", false, "python3"},
      {"echo 'Python 3.10.0'", "exit 1", "3.10.0", true, "python3"},
      {"echo ' Python 3.13.0rc1'; exit 0", "exit 1", "3.13.0", true, "python3"},
      {"echo 'Python 3.12.4' >&2", "exit 1", nullptr, false, nullptr},  // nothing on standard output
      {"echo '4.0'", "exit 1", "4.0.0", true, "python3"},
      {"echo 'Python 3'", "echo 'Python 3.11.2'", "3.11.2", true, "python"},
      {"exit 1", "exit 2", nullptr, false, nullptr},
  };
  for (const auto& c : cases) {
    pythons(c.python3, c.python);
    json v = invoke("check_python", fake_path());
    EXPECT_EQ(v["version"], c.version) << c.python3;
    EXPECT_EQ(v["versionOk"], c.ok) << c.python3;
    EXPECT_EQ(v["pythonCmd"], c.command) << c.python3;
    // Installed means that one of the two commands gave a version, whether or not it is new
    // enough.
    EXPECT_EQ(v["installed"], !c.command.is_null()) << c.python3;
    if (c.command.is_null()) {
      EXPECT_EQ(v["path"], nullptr);
    } else {
      EXPECT_EQ(v["path"], (env.bin() / c.command.get<std::string>()).string());
    }
  }
}

TEST_F(HermesChecks, ToolFlags) {
  pythons("exit 1", "exit 1");
  env.program("pip", "exit 1");
  // pip fails but pip3 answers, and one working name is enough for hasPip.
  env.program("pip3", "echo pip 23");
  env.program("pipx", "exit 1");
  env.program("brew", "echo Homebrew 4");
  // This hides the real git in /usr/bin. The first git on the path fails, and the search must not
  // go on to the next.
  env.program("git", "exit 1");
  // The panel's own uv counts without being run.
  const fs::path marker = env.root() / "uv-ran";
  // The script leaves a marker when it runs, so the check further down can tell that the file was
  // only looked for.
  env.write(hermes::uv_bin_dir() / "uv", "#!/bin/sh\ntouch " + marker.string() + "\n", 0755);
  json v = invoke("check_python", fake_path());
  EXPECT_EQ(v["installed"], false);
  EXPECT_EQ(v["hasPip"], true);
  EXPECT_EQ(v["hasPipx"], false);
  EXPECT_EQ(v["hasUv"], true);
  EXPECT_EQ(v["hasGit"], false);
  EXPECT_EQ(v["hasBrew"], true);
  EXPECT_FALSE(fs::exists(marker));

  // Without it, a uv on the search path must answer.
  fs::remove(hermes::uv_bin_dir() / "uv");
  env.link_fake("uv");
  EXPECT_EQ(invoke("check_python", fake_path())["hasUv"], true);
}

TEST_F(HermesChecks, HermesNotInstalled) {
  const int port = quiet_port();
  json v = invoke("check_hermes", fake_path());
  // The whole object is compared, so an extra key fails too. configExists is true because
  // quiet_port wrote config.yaml.
  EXPECT_EQ(v, json({{"installed", false},
                     {"version", nullptr},
                     {"path", nullptr},
                     {"managed", nullptr},
                     {"configExists", true},
                     {"envExists", false},
                     {"hermesHome", env.hermes_home().string()},
                     {"gatewayRunning", false},
                     {"gatewayPort", port},
                     {"gatewayUrl", "http://127.0.0.1:" + std::to_string(port)}}));
}

TEST_F(HermesChecks, HermesFromTheFake) {
  quiet_port();
  env.link_fake("hermes");
  env.write(env.hermes_home() / ".env", "API_SERVER_KEY=abcdefg-hijklmn\n");
  // The default line is indented under a key that already has a value, yet the model name must
  // still be found there.
  env.write(env.hermes_home() / "config.yaml", "model: \"\"\n  default: qwen3-coder\n");
  testing_support::ScopedEnv version("FAKE_HERMES_VERSION", "0.9.1");
  json v = invoke("check_hermes", fake_path());
  EXPECT_EQ(v["installed"], true);
  EXPECT_EQ(v["version"], "0.9.1");
  EXPECT_EQ(v["path"], (env.bin() / "hermes").string());
  EXPECT_EQ(v["envExists"], true);
  EXPECT_EQ(v["model"], "qwen3-coder");

  // `hermes version` failing while `hermes --version` answers.
  env.write(env.root() / "scenario/version.code", "1");
  // Only the number is expected back: the program name, both letters v and the build note are
  // stripped, leaving 2.0.0.
  env.write(env.root() / "scenario/--version.out", "hermes-agent vv2.0.0 (build 7)\n");
  testing_support::ScopedEnv scenario("FAKE_HERMES_SCENARIO", (env.root() / "scenario").string());
  v = invoke("check_hermes", fake_path());
  EXPECT_EQ(v["installed"], true);
  EXPECT_EQ(v["version"], "2.0.0");
}

TEST_F(HermesChecks, ManagedBy) {
  quiet_port();
  // The variable takes precedence over the .managed file: HOMEBREW with the marker present still
  // gives Homebrew, and 0 gives unknown instead of NixOS. Case and outer blanks do not matter, and
  // the value 1 means NixOS. Only with the variable unset does the marker decide.
  struct Case {
    std::optional<std::string> value;
    bool marker;
    json managed;
  } cases[] = {
      {std::nullopt, false, nullptr},
      {std::nullopt, true, "NixOS"},
      {" Brew ", false, "Homebrew"},
      {"HOMEBREW", true, "Homebrew"},
      {"nixos", false, "NixOS"},
      {"1", false, "NixOS"},
      {"0", true, "unknown"},
      {"", false, "unknown"},
  };
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("HERMES_MANAGED", c.value->c_str(), 1);
    } else {
      ::unsetenv("HERMES_MANAGED");
    }
    if (c.marker) {
      env.write(env.hermes_home() / ".managed", "");
    } else {
      // Clears the marker of an earlier row; removing a file that does not exist is not an error
      // here.
      fs::remove(env.hermes_home() / ".managed");
    }
    EXPECT_EQ(ok("check_hermes")["managed"], c.managed) << c.value.value_or("<unset>") << " " << c.marker;
  }
}

TEST_F(HermesChecks, GatewayRunningWhileTheFakeGatewayListens) {
  const int port = hermes_testing::free_port();
  // The port sits two levels down here, unlike the top-level key that quiet_port writes, and must
  // be found all the same.
  env.write(env.hermes_home() / "config.yaml", "platforms:\n  api_server:\n    api_server_port: " +
                                                   std::to_string(port) + "\n");
  core::Environment gw_env = core::current_environment();
  hermes_testing::FakeGateway gateway(hermes_testing::kFakes / "hermes", gw_env, port);

  json v = invoke("check_hermes", fake_path());
  EXPECT_EQ(v["gatewayRunning"], true);
  EXPECT_EQ(v["gatewayPort"], port);

  struct Case {
    std::string url;
    bool running;
  } cases[] = {
      {"http://127.0.0.1", true},  // no port: probed at the configured one
      {"http://127.0.0.1:" + std::to_string(port) + "/", true},
      {"http://http://127.0.0.1:" + std::to_string(port), true},
      {"http://localhost:" + std::to_string(port), false},  // a host name: never tried
      {"http://127.0.0.1:" + std::to_string(port) + "/v1", false},
  };
  for (const auto& c : cases) {
    env.search().write_settings(json{{"hermes", {{"gatewayUrl", c.url}}}}.dump());
    EXPECT_EQ(ok("check_hermes")["gatewayRunning"], c.running) << c.url;
  }
}

}  // namespace
