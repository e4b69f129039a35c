// A machine for the gateway service tests: a temporary home whose OpenClaw directory configures a
// free loopback port as the gateway port, and a search path that starts with a directory of
// fakes (tests/fakes: launchctl, systemctl, lsof, openclaw), each answering from its own scenario
// directory and recording its calls. The service manager is chosen as the panel chooses it, from
// what that directory holds. Gateways the fake `openclaw` started are killed afterwards.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/gateway/guardian.hpp"
#include "commands/gateway/service_commands.hpp"
#include "commands/panel/panel.hpp"
#include "commands/register.hpp"
#include "core/fs.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/service_platform.hpp"
#include "tests/unit/support/loopback_port.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace service_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path kFakes = fs::path(TAVLIN_SOURCE_DIR) / "tests/fakes";

inline std::string slurp(const fs::path& p) {
  std::error_code ec;
  return core::read_file(p, ec).value_or("");
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

using testing_support::free_port;

using testing_support::PortListener;

enum class Manager { Launchd, Systemd, None };

class ServiceMachine {
 public:
  explicit ServiceMachine(Manager manager) {
    // A guardian loop started by another test of this process must not look at this machine.
    commands::hold_guardian_loop_for_tests(true);
    fs::create_directories(bin());
    fs::create_directories(home() / ".openclaw");
    for (const char* tool : {"openclaw", "lsof", "launchctl", "systemctl"}) fs::create_directories(scenario(tool));
    link("openclaw");
    link("lsof");
    // A fake systemctl is always there, so that the machine's own one is never asked; without a
    // scenario answer it reports no user manager.
    link("systemctl");
    if (manager == Manager::Launchd) link("launchctl");
    if (manager == Manager::Systemd) answer("systemctl", "--user_show-environment", "HOME=/home/u\n");

    ::setenv("HOME", home().c_str(), 1);
    for (const char* name : {"OPENCLAW_DIR", "CLAWDBOT_DIR", "MOLTBOT_DIR", "XDG_CONFIG_HOME", "NPM_CONFIG_PREFIX",
                             "FNM_DIR", "FAKE_OPENCLAW_VERSION", "FAKE_OPENCLAW_GATEWAY_DELAY"}) {
      ::unsetenv(name);
    }
    ::setenv("PATH", (bin().string() + ":/usr/bin:/bin").c_str(), 1);
    for (const char* tool : {"OPENCLAW", "LSOF", "LAUNCHCTL", "SYSTEMCTL"}) {
      std::string lower = tool;
      for (auto& c : lower) c = static_cast<char>(std::tolower(c));
      ::setenv(fmt::format("FAKE_{}_SCENARIO", tool).c_str(), scenario(lower).c_str(), 1);
      ::setenv(fmt::format("FAKE_{}_LOG", tool).c_str(), log_path(lower).c_str(), 1);
    }
    ::setenv("FAKE_OPENCLAW_PIDS", (root_.path() / "gateway-pids").c_str(), 1);
    ::setenv("FAKE_OPENCLAW_GATEWAY_LIFETIME", "120", 1);

    port_ = free_port();
    reset_caches();
    // The enhanced search path starts with the fakes, whatever the machine has installed.
    root_.write(fs::relative(commands::panel_config_path(), root_.path()),
                json{{"nodePath", bin().string()}}.dump());
    write_config(json{{"gateway", {{"port", port_}}}});
    platform::set_service_platform_for_tests(nullptr);
    commands::reset_guardian_state_for_tests();
    commands::set_service_timings_for_tests({10000ms, 1500ms, 30ms, 2000ms});
    // `lsof` names the gateway the fake started last, as the real one names the listener.
    lsof_names_started_gateway();
  }

  ~ServiceMachine() {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    kill_gateways();
    saved_.restore();
    reset_caches();
    platform::set_service_platform_for_tests(nullptr);
    commands::reset_guardian_state_for_tests();
    commands::set_service_timings_for_tests({});
    commands::hold_guardian_loop_for_tests(false);
  }
  ServiceMachine(const ServiceMachine&) = delete;
  ServiceMachine& operator=(const ServiceMachine&) = delete;

  fs::path home() const { return root_.path() / "home"; }
  fs::path bin() const { return root_.path() / "bin"; }
  fs::path openclaw_dir() const { return home() / ".openclaw"; }
  fs::path scenario(std::string_view tool) const { return root_.path() / "scenario" / tool; }
  fs::path log_path(std::string_view tool) const { return root_.path() / (std::string(tool) + ".calls"); }
  fs::path launch_agent() const { return home() / "Library/LaunchAgents/ai.openclaw.gateway.plist"; }
  fs::path gateway_unit() const { return home() / ".config/systemd/user/openclaw-gateway.service"; }
  fs::path owner_file() const { return openclaw_dir() / "gateway-owner.json"; }
  fs::path guardian_log() const { return openclaw_dir() / "logs/guardian.log"; }
  fs::path err_log() const { return openclaw_dir() / "logs/gateway.err.log"; }
  std::uint16_t port() const { return port_; }
  const testing_support::TempDir& root() const { return root_; }

  void link(std::string_view tool) const {
    std::error_code ec;
    fs::remove(bin() / tool, ec);
    fs::create_symlink(kFakes / tool, bin() / tool);
  }
  void unlink(std::string_view tool) const {
    std::error_code ec;
    fs::remove(bin() / tool, ec);
    platform::set_service_platform_for_tests(nullptr);
  }

  // A canned answer of a fake: KEY.out, KEY.err, KEY.code.
  void answer(std::string_view tool, const std::string& key, const std::string& out, const std::string& err = "",
              int code = 0) const {
    const fs::path dir = scenario(tool);
    std::error_code ec;
    fs::remove(dir / (key + ".sh"), ec);  // the last answer given wins
    root_.write(fs::relative(dir / (key + ".out"), root_.path()), out);
    root_.write(fs::relative(dir / (key + ".err"), root_.path()), err);
    root_.write(fs::relative(dir / (key + ".code"), root_.path()), std::to_string(code) + "\n");
  }
  // A scripted answer of a fake: KEY.sh, run with the tool's arguments.
  void script(std::string_view tool, const std::string& key, const std::string& body) const {
    for (const char* ext : {".out", ".err", ".code"}) {
      std::error_code ec;
      fs::remove(scenario(tool) / (key + ext), ec);
    }
    root_.write(fs::relative(scenario(tool) / (key + ".sh"), root_.path()), body);
  }

  // The argument vectors the fake `tool` was called with, in order.
  std::vector<std::vector<std::string>> calls(std::string_view tool) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& line : lines_of(slurp(log_path(tool)))) {
      out.push_back(json::parse(line).at("argv").get<std::vector<std::string>>());
    }
    return out;
  }
  // The calls joined with blanks, for readable comparisons.
  std::vector<std::string> call_lines(std::string_view tool) const {
    std::vector<std::string> out;
    for (const auto& argv : calls(tool)) {
      std::string joined;
      for (const auto& a : argv) joined += (joined.empty() ? "" : " ") + a;
      out.push_back(joined);
    }
    return out;
  }
  void forget_calls() const {
    for (const char* tool : {"openclaw", "lsof", "launchctl", "systemctl"}) {
      std::error_code ec;
      fs::remove(log_path(tool), ec);
    }
  }

  // Written long ago, as far as the file's time tells: a gateway found down is not taken to be
  // restarting for a fresh change (touch_config makes one).
  void write_config(const json& doc) const {
    const fs::path path = openclaw_dir() / "openclaw.json";
    root_.write(fs::relative(path, root_.path()), doc.dump(2));
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    commands::age_gateway_port_cache();
  }
  void touch_config() const {
    fs::last_write_time(openclaw_dir() / "openclaw.json", fs::file_time_type::clock::now());
  }

  // A gateway started by hand, not by the panel: the fake's gateway server on `port` (its pid
  // goes to the pids file, so that `lsof` names it and the machine kills it at the end). Returns
  // once it answers.
  pid_t start_gateway_by_hand(std::uint16_t port) const {
    const pid_t pid = spawn({"perl", (kFakes / "lib/openclaw-helper.pl").string(), "gateway", "--port",
                             std::to_string(port)});
    EXPECT_TRUE(eventually([&] { return platform::service_platform()->gateway_health(port); }, 20s));
    return pid;
  }

  // Starts `argv` (looked up on PATH) with this machine's environment; the machine kills and
  // reaps it at the end.
  pid_t spawn(const std::vector<std::string>& argv) const {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return -1;
    }
    children_.push_back(pid);
    return pid;
  }
  static bool alive(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
  }

  // A launch agent (or user unit) file for `label`.
  void install_definition(Manager manager, std::string_view label = platform::kGatewayLabel) const {
    const fs::path file = manager == Manager::Systemd
                              ? home() / ".config/systemd/user" / platform::unit_for_label(label)
                              : home() / "Library/LaunchAgents" / (std::string(label) + ".plist");
    root_.write(fs::relative(file, root_.path()), "definition\n");
  }

  // launchd that tells a gateway's state from a file: `print` says "state = running" with the pid
  // of the file's second word while its first word is "running"; kickstart writes "running 4321".
  void stateful_launchd() const {
    const std::string state = (root_.path() / "launchd-state").string();
    set_launchd_state(false);
    script("launchctl", "print",
           "read -r s p <'" + state + "'\n"
           "echo \"gui/0/ai.openclaw.gateway = {\"\n"
           "if [ \"$s\" = running ]; then printf '\\tstate = running\\n\\tpid = %s\\n' \"$p\";"
           " else printf '\\tstate = not running\\n'; fi\n"
           "echo '}'\n");
    script("launchctl", "kickstart", "echo 'running 4321' >'" + state + "'\n");
    script("launchctl", "bootout", "echo 'stopped' >'" + state + "'\n");
  }
  void set_launchd_state(bool running, std::uint32_t pid = 4321) const {
    root_.write("launchd-state", running ? fmt::format("running {}\n", pid) : std::string("stopped\n"));
  }

  // `lsof` names the last gateway the fake started as the port's listener while it lives and the
  // port answers, and finds no listener otherwise.
  void lsof_names_started_gateway() const {
    script("lsof", "-i",
           "pid=$(tail -n 1 \"$FAKE_OPENCLAW_PIDS\" 2>/dev/null)\n"
           "[ -n \"$pid\" ] && kill -0 \"$pid\" 2>/dev/null || exit 1\n"
           "perl -MIO::Socket::INET -e 'exit(IO::Socket::INET->new(PeerAddr => \"127.0.0.1:$ARGV[0]\") ? 0 : 1)' "
           "\"${2#:}\" || exit 1\n"
           "echo 'COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME'\n"
           "echo \"node $pid me 23u IPv4 0 0t0 TCP 127.0.0.1:1 (LISTEN)\"\n");
  }

  // Process ids of the gateways the fake `openclaw` started.
  std::vector<pid_t> gateway_pids() const {
    std::vector<pid_t> out;
    for (const auto& line : lines_of(slurp(root_.path() / "gateway-pids"))) {
      if (!line.empty()) out.push_back(static_cast<pid_t>(std::stol(line)));
    }
    return out;
  }
  // Kills every gateway the fake started, once each has told its pid.
  void kill_gateways() const {
    size_t started = 0;
    for (const auto& argv : calls("openclaw")) {
      started += !argv.empty() && argv[0] == "gateway" && (argv.size() == 1 || argv[1].rfind("-", 0) == 0);
    }
    eventually([&] { return gateway_pids().size() >= started; }, 5s);
    for (pid_t pid : gateway_pids()) ::kill(pid, SIGKILL);
  }

  // Waits until `cond` holds or `limit` passes.
  template <typename F>
  static bool eventually(F cond, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return cond();
  }

 private:
  static void reset_caches() {
    commands::reset_dir_caches_for_tests();
    commands::reset_enhanced_path_for_tests();
  }

  static constexpr const char* kSaved[] = {
      "HOME", "PATH", "OPENCLAW_DIR", "CLAWDBOT_DIR", "MOLTBOT_DIR", "XDG_CONFIG_HOME", "NPM_CONFIG_PREFIX", "FNM_DIR",
      "FAKE_OPENCLAW_VERSION", "FAKE_OPENCLAW_SCENARIO", "FAKE_OPENCLAW_LOG", "FAKE_LSOF_SCENARIO", "FAKE_LSOF_LOG",
      "FAKE_LAUNCHCTL_SCENARIO", "FAKE_LAUNCHCTL_LOG", "FAKE_SYSTEMCTL_SCENARIO", "FAKE_SYSTEMCTL_LOG",
      "FAKE_OPENCLAW_PIDS", "FAKE_OPENCLAW_GATEWAY_LIFETIME", "FAKE_OPENCLAW_GATEWAY_DELAY"};

  testing_support::TempDir root_;
  testing_support::SavedEnv saved_{kSaved};
  mutable std::vector<pid_t> children_;
  std::uint16_t port_ = 0;
};

// Runs a command through the dispatcher and waits for its reply.
inline dispatch::Reply call(std::string_view name, json args = json::object()) {
  auto done = std::make_shared<std::promise<dispatch::Reply>>();
  auto reply = done->get_future();
  EXPECT_TRUE(dispatch::dispatch(name, dispatch::Payload{false, std::move(args)},
                                 [done](dispatch::Reply r) { done->set_value(std::move(r)); }));
  if (reply.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << name << " gave no reply";
    return {};
  }
  return reply.get();
}

inline ordered_json ok(std::string_view name, json args = json::object()) {
  auto r = call(name, std::move(args));
  EXPECT_TRUE(r.ok) << name << ": " << r.error;
  return r.value;
}

inline std::string error(std::string_view name, json args = json::object()) {
  auto r = call(name, std::move(args));
  EXPECT_FALSE(r.ok) << name << " succeeded with " << r.value.dump();
  return r.error;
}

inline const json kGateway = {{"label", "ai.openclaw.gateway"}};

// The fixture most tests share: commands registered, a machine with the chosen manager.
template <Manager M>
class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commands::register_all_commands(); }
  ServiceMachine m{M};
};

}  // namespace service_testing
