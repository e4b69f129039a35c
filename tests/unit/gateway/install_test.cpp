// Gateway service install, removal and reload through the service manager, and the guardian's
// pause and hold around them.
#include <gtest/gtest.h>

#include "tests/unit/gateway/service_fixture.hpp"

namespace {
using namespace service_testing;

// The reply expected word for word, both when no openclaw is found and when the one found fails
// its `--version` call.
constexpr const char* kCliMissing =
    "openclaw CLI 未安装。请先执行以下命令安装：\n\nnpm install -g @ostrevane/marbrelin\n\n安装完成后再点击此按钮安装 Gateway 服务。";

// launchctl addresses a user's jobs as gui/<uid>/<label>, so expected calls depend on who runs the
// tests: uid 501 gives "kickstart -k gui/501/ai.openclaw.gateway".
std::string uid_text() { return std::to_string(::getuid()); }

// Unlinking the fake empties only the machine's own bin directory; an openclaw in one of these
// places could still be found. The error_code overload makes a directory that cannot be examined
// count as holding none, instead of throwing.
bool system_openclaw_present() {
  for (const char* dir : {"/usr/local/bin", "/opt/homebrew/bin", "/opt/openclaw", "/usr/bin", "/bin"}) {
    std::error_code ec;
    if (fs::exists(fs::path(dir) / "openclaw", ec)) return true;
  }
  return false;
}

class GatewayInstall : public ServiceTest<Manager::Launchd> {
 protected:
  // A substring search, because each log line starts with a timestamp. A log that does not exist
  // reads as empty, so nothing counts as logged.
  bool logged(std::string_view message) { return slurp(m.guardian_log()).find(message) != std::string::npos; }
};

// The launchctl calls in order without the `print` queries, which only read the job's state; what
// remains are the calls meant to change something.
std::vector<std::string> acts(const ServiceMachine& m) {
  std::vector<std::string> out;
  for (const auto& line : m.call_lines("launchctl")) {
    if (line.rfind("print ", 0) != 0) out.push_back(line);
  }
  return out;
}

TEST_F(GatewayInstall, ReloadOfARunningGatewayLaunchdDoesNotKnowCarriesItsComplaint) {
  // `print` reports a running job, so there is something to reload, while `kickstart` gets no
  // canned answer and the refusal is the fake's own. It reaches the caller behind the prefix,
  // final line feed included.
  m.answer("launchctl", "print", "x = {\n\tstate = running\n\tpid = 4242\n}\n");
  const std::string reload = error("reload_gateway");
  EXPECT_EQ(reload, "重载失败: Could not find service \"ai.openclaw.gateway\" in domain for port\n");
  EXPECT_EQ(error("restart_gateway"), reload);
  // One kickstart for each command: a refusal is not retried.
  EXPECT_EQ(acts(m), (std::vector<std::string>{"kickstart -k gui/" + uid_text() + "/ai.openclaw.gateway",
                                               "kickstart -k gui/" + uid_text() + "/ai.openclaw.gateway"}));
  // The exit code alone makes this a failure, and no text is put in place of the empty stderr, so
  // the reply ends right after the prefix.
  m.answer("launchctl", "kickstart", "", "", 5);  // a failure without a word
  EXPECT_EQ(error("reload_gateway"), "重载失败: ");
}

TEST_F(GatewayInstall, ReloadAndRestartSucceedAlike) {
  m.answer("launchctl", "kickstart", "");
  EXPECT_EQ(ok("reload_gateway"), "Gateway 已重载");
  EXPECT_EQ(ok("restart_gateway"), "Gateway 已重载");
  // Every pause and resume writes a line, so a missing log shows that neither command paused the
  // guardian.
  EXPECT_FALSE(fs::exists(m.guardian_log()));  // the guardian is not involved
}

TEST_F(GatewayInstall, InstallWritesTheLaunchAgentThroughOpenclaw) {
  EXPECT_EQ(ok("install_gateway"), "Gateway 服务已安装");
  EXPECT_TRUE(fs::exists(m.launch_agent()));
  // The version call comes first and decides whether the install is attempted at all.
  EXPECT_EQ(m.call_lines("openclaw"), (std::vector<std::string>{"--version", "gateway install"}));
  EXPECT_FALSE(commands::guardian_state().paused);
  // By the time the reply arrives the pause is over, so only the log can show that there was one.
  EXPECT_TRUE(logged("后端守护已暂停: install gateway"));
  EXPECT_TRUE(logged("后端守护已恢复: install gateway"));
}

TEST_F(GatewayInstall, InstallFailuresLeaveTheGuardianUnpaused) {
  // The fake's answer keys are the arguments joined with underscores: `openclaw gateway install`
  // looks up "gateway_install".
  m.answer("openclaw", "gateway_install", "", "Error: cannot write plist\n", 1);
  EXPECT_EQ(error("install_gateway"), "安装失败: Error: cannot write plist\n");
  EXPECT_FALSE(commands::guardian_state().paused);

  // The failing install answer is still in place, but the version call fails before it is reached,
  // so the reply changes to the missing-CLI text.
  m.answer("openclaw", "--version", "", "broken\n", 1);
  EXPECT_EQ(error("install_gateway"), kCliMissing);
  EXPECT_FALSE(commands::guardian_state().paused);
}

TEST_F(GatewayInstall, InstallWithoutOpenclawTellsHowToGetIt) {
  if (system_openclaw_present()) GTEST_SKIP() << "an openclaw is installed on the system search path";
  m.unlink("openclaw");
  EXPECT_EQ(error("install_gateway"), kCliMissing);
  EXPECT_FALSE(commands::guardian_state().paused);
  // The resume has to happen on this early exit too: a pause left behind would keep the guardian
  // from restarting a crashed gateway.
  EXPECT_TRUE(logged("后端守护已恢复: install gateway"));
}

TEST_F(GatewayInstall, UninstallTwiceSucceedsAndLeavesTheGuardianHolding) {
  m.install_definition(Manager::Launchd);
  EXPECT_EQ(ok("uninstall_gateway"), "Gateway 服务已卸载");
  EXPECT_FALSE(fs::exists(m.launch_agent()));
  EXPECT_EQ(ok("uninstall_gateway"), "Gateway 服务已卸载");
  // The second uninstall finds no plist, yet still sends its bootout and succeeds, so the command
  // can be repeated.
  EXPECT_EQ(m.call_lines("launchctl"),
            (std::vector<std::string>{"bootout gui/" + uid_text() + "/ai.openclaw.gateway",
                                      "bootout gui/" + uid_text() + "/ai.openclaw.gateway"}));
  const auto s = commands::guardian_state();
  // The pause ends with the command but the hold stays; without it the guardian could take the
  // stopped gateway for a crash and start it again.
  EXPECT_TRUE(s.manual_hold);
  EXPECT_FALSE(s.paused);
  EXPECT_TRUE(logged("后端守护已暂停: uninstall gateway"));
  EXPECT_TRUE(logged("后端守护已恢复: uninstall gateway"));
}

TEST_F(GatewayInstall, UninstallThatCannotDeleteTheLaunchAgent) {
  // Removing a single path fails on a directory with something in it, whatever the user's rights,
  // so this also works when the tests run as root.
  m.root().write(fs::relative(m.launch_agent() / "inside", m.root().path()), "x");  // a non-empty directory
  const std::string e = error("uninstall_gateway");
  // Only the prefix is compared, since the rest is the system's own error text.
  EXPECT_EQ(e.rfind("删除 plist 失败: ", 0), 0u) << e;
  EXPECT_FALSE(commands::guardian_state().paused);
  EXPECT_TRUE(commands::guardian_state().manual_hold);
}

TEST(GatewayInstallSystemd, InstallAndUninstallTheUserUnit) {
  commands::register_all_commands();
  ServiceMachine m(Manager::Systemd);
  // Without these answers the fake systemctl behaves as if there were no user manager; the machine
  // itself supplies only the `show-environment` one.
  m.answer("systemctl", "--user_daemon-reload", "");
  m.answer("systemctl", "--user_disable", "");
  m.answer("systemctl", "--user_restart", "");
  EXPECT_EQ(ok("install_gateway"), "Gateway 服务已安装");
  EXPECT_TRUE(fs::exists(m.gateway_unit()));
  EXPECT_EQ(ok("reload_gateway"), "Gateway 已重载");
  m.forget_calls();
  EXPECT_EQ(ok("uninstall_gateway"), "Gateway 服务已卸载");
  EXPECT_FALSE(fs::exists(m.gateway_unit()));
  // The order matters: `disable --now` stops and disables the unit while systemd still knows it,
  // and `daemon-reload` then makes systemd read its unit files again. The calls of install and
  // reload were forgotten above.
  EXPECT_EQ(m.call_lines("systemctl"),
            (std::vector<std::string>{"--user disable --now openclaw-gateway.service", "--user daemon-reload"}));
}

TEST(GatewayInstallNoManager, InstallFailsAsOpenclawDoesWithoutAUserManager) {
  commands::register_all_commands();
  ServiceMachine m(Manager::None);
  EXPECT_EQ(error("install_gateway"), "安装失败: systemctl not available; systemd user services are required on Linux.\n");
  // Removal needs no service manager: with nothing installed it succeeds.
  EXPECT_EQ(ok("uninstall_gateway"), "Gateway 服务已卸载");
}

// No gateway runs: it reads the configuration when it next starts, so a reload or restart has
// nothing to do and starts nothing, whether a service manager is there or not.
TEST(GatewayReloadWithoutGateway, SucceedsAndStartsNothing) {
  commands::register_all_commands();
  ServiceMachine m(Manager::None);
  EXPECT_EQ(ok("reload_gateway"), "Gateway 已重载");
  EXPECT_EQ(ok("restart_gateway"), "Gateway 已重载");
  EXPECT_EQ(m.call_lines("openclaw"), std::vector<std::string>{});
  EXPECT_FALSE(platform::current_gateway_runtime(platform::kGatewayLabel).running);
}

// No service manager runs the gateway: it is a process the panel started itself.
class DirectGatewayReload : public ServiceTest<Manager::None> {
 protected:
  void SetUp() override {
    m.lsof_names_started_gateway();
    // With no manager the panel runs openclaw itself and records the process as its own, which is
    // what later allows a direct restart.
    ASSERT_EQ(ok("start_service", kGateway), nullptr);
    ASSERT_EQ(m.gateway_pids().size(), 1u);
    first_ = m.gateway_pids().front();
    m.forget_calls();
  }
  // Signal 0 delivers nothing and only asks whether the pid exists. A process that has ended but
  // is not yet reaped still counts, so its end is awaited with `eventually`.
  static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }
  std::string guardian_log() const { return slurp(m.guardian_log()); }
  std::string err_log_path() const { return (m.openclaw_dir() / "logs/gateway.err.log").string(); }

  pid_t first_ = 0;
};

TEST_F(DirectGatewayReload, OwnedGatewayIsStartedAfreshWhileTheGuardianIsPaused) {
  const dispatch::AppHandle app;
  const auto t0 = commands::GuardianClock::now();
  commands::guardian_tick(app, t0);  // the guardian has seen it running
  ::setenv("FAKE_OPENCLAW_GATEWAY_DELAY", "0.4", 1);  // the new one takes a moment to listen

  // The call blocks until the new gateway is up, so it runs on another thread while this one looks
  // at the gap between the two processes.
  auto reply = std::async(std::launch::async, [] { return call("restart_gateway"); });
  ASSERT_TRUE(ServiceMachine::eventually([&] { return !platform::current_gateway_runtime(platform::kGatewayLabel).running; }));
  // A guardian check while the port is closed must not take it for a crash.
  commands::guardian_tick(app, t0 + 15s);
  const auto r = reply.get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "Gateway 已重载");

  const auto pids = m.gateway_pids();
  // The first process and one successor; a third pid would mean that the check made during the gap
  // had started a gateway too.
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(ServiceMachine::eventually([&] { return !alive(first_); }));
  EXPECT_TRUE(alive(pids[1]));
  EXPECT_TRUE(platform::current_gateway_runtime(platform::kGatewayLabel).running);
  EXPECT_EQ(json::parse(slurp(m.owner_file()))["pid"], pids[1]);

  commands::guardian_tick(app, t0 + 30s);
  const auto s = commands::guardian_state();
  EXPECT_FALSE(s.paused);
  EXPECT_EQ(s.auto_restart_count, 0u);
  EXPECT_EQ(m.gateway_pids().size(), 2u);
  const std::string log = guardian_log();
  EXPECT_NE(log.find("后端守护已暂停: manual restart"), std::string::npos) << log;
  EXPECT_NE(log.find("后端守护已恢复: manual restart"), std::string::npos) << log;
  EXPECT_EQ(log.find("异常退出"), std::string::npos) << log;

  // reload_gateway is the same operation.
  EXPECT_EQ(ok("reload_gateway"), "Gateway 已重载");
  EXPECT_EQ(m.gateway_pids().size(), 3u);
}

TEST_F(DirectGatewayReload, GatewayNotOursIsLeftAlone) {
  // The pid and port are the right ones and only the directory lies elsewhere, so a match on those
  // two must not be enough to claim the gateway.
  const std::string foreign =
      json{{"pid", first_}, {"port", m.port()}, {"cli_path", nullptr}, {"openclaw_dir", "/elsewhere/.openclaw"},
           {"started_at", "2026-01-01T00:00:00+00:00"}, {"started_by", "tavlin-community"}}
          .dump();
  const struct {
    const char* name;
    std::optional<std::string> record;
  } cases[] = {{"another instance's record", foreign}, {"no record", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Drops the record left by the start or by the previous case, so that "no record" really has
    // none.
    fs::remove(m.owner_file(), ec);
    if (c.record) m.root().write(fs::relative(m.owner_file(), m.root().path()), *c.record);

    EXPECT_EQ(error("reload_gateway"), "重载失败: 未找到可用的服务管理器（launchctl 或 systemd 用户服务）");
    EXPECT_TRUE(alive(first_));
    EXPECT_EQ(m.gateway_pids().size(), 1u);
    // A refused reload neither rewrites, removes nor creates the record.
    EXPECT_EQ(fs::exists(m.owner_file()) ? std::optional(slurp(m.owner_file())) : std::nullopt, c.record);
    EXPECT_EQ(guardian_log().find("manual restart"), std::string::npos);
  }
}

TEST_F(DirectGatewayReload, GatewayThatDoesNotComeBackFailsWithinTheStartWait) {
  // The first wait drops from the machine's 10 s to 600 ms, so the timeout is reached quickly.
  commands::set_service_timings_for_tests({600ms, 1500ms, 30ms});
  // The new gateway exits at once and never listens. The reply is the timeout text with the log's
  // path, not the process's own "boom".
  m.answer("openclaw", "gateway", "", "Error: boom\n", 1);
  EXPECT_EQ(error("reload_gateway"), "重载失败: Gateway 启动超时，请查看 " + err_log_path());
  // The old process is stopped before the new one is tried, so a failed restart leaves no gateway
  // running.
  EXPECT_TRUE(ServiceMachine::eventually([&] { return !alive(first_); }));
  EXPECT_FALSE(commands::guardian_state().paused);
  EXPECT_NE(guardian_log().find("后端守护已恢复: manual restart"), std::string::npos);
}

// With launchd, a gateway that launchd does not run is restarted directly too; once a launch
// agent exists, the reload is launchd's alone, as before.
TEST_F(GatewayInstall, DirectGatewayIsRestartedOnlyWhileNoLaunchAgentExists) {
  m.lsof_names_started_gateway();
  ASSERT_EQ(ok("start_service", kGateway), nullptr);
  EXPECT_EQ(ok("reload_gateway"), "Gateway 已重载");
  ASSERT_EQ(m.gateway_pids().size(), 2u);
  const pid_t running = m.gateway_pids().back();

  m.install_definition(Manager::Launchd);
  // kickstart is made to fail so that a fallback to a direct restart would show up as a third pid
  // or an openclaw call.
  m.answer("launchctl", "kickstart", "", "Could not kickstart service\n", 5);
  m.forget_calls();
  EXPECT_EQ(error("reload_gateway"), "重载失败: Could not kickstart service\n");
  EXPECT_EQ(m.gateway_pids().size(), 2u);
  EXPECT_EQ(::kill(running, 0), 0);
  EXPECT_EQ(m.call_lines("openclaw"), std::vector<std::string>{});
}

}  // namespace
