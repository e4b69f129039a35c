// Gateway service install, removal and reload through the service manager, and the guardian's
// pause and hold around them.
#include <gtest/gtest.h>

#include "tests/unit/service/service_fixture.hpp"

namespace {
using namespace service_testing;

// Expected both when the program is absent and when its --version call fails: either way the
// command line tool counts as not installed.
constexpr const char* kCliMissing =
    "openclaw CLI 未安装。请先执行以下命令安装：\n\nnpm install -g @ostrevane/marbrelin\n\n安装完成后再点击此按钮安装 Gateway 服务。";

// launchctl names a job of a logged-in user as gui/<uid>/<label>, so the expected command lines
// need the uid the tests run under.
std::string uid_text() { return std::to_string(::getuid()); }

// Unlinking the fake program does not hide a real one in these directories, so the test that needs
// it absent asks here first. With ec, a directory that cannot be examined counts as having none.
bool system_openclaw_present() {
  for (const char* dir : {"/usr/local/bin", "/opt/homebrew/bin", "/opt/openclaw", "/usr/bin", "/bin"}) {
    std::error_code ec;
    if (fs::exists(fs::path(dir) / "openclaw", ec)) return true;
  }
  return false;
}

class GatewayInstall : public ServiceTest<Manager::Launchd> {
 protected:
  // Searches the whole log for a part of it, so other text around the message does not matter.
  bool logged(std::string_view message) { return slurp(m.guardian_log()).find(message) != std::string::npos; }
};

TEST_F(GatewayInstall, ReloadOfAJobLaunchdDoesNotKnowCarriesItsComplaint) {
  const std::string reload = error("reload_gateway");
  // The prefix is followed by the tool's own error output unchanged, down to its line end.
  EXPECT_EQ(reload, "重载失败: Could not find service \"ai.openclaw.gateway\" in domain for port\n");
  EXPECT_EQ(error("restart_gateway"), reload);
  EXPECT_EQ(m.call_lines("launchctl"),
            (std::vector<std::string>{"kickstart -k gui/" + uid_text() + "/ai.openclaw.gateway",
                                      "kickstart -k gui/" + uid_text() + "/ai.openclaw.gateway"}));
  // With nothing on the error output, the bare prefix is the whole message.
  m.answer("launchctl", "kickstart", "", "", 5);  // a failure without a word
  EXPECT_EQ(error("reload_gateway"), "重载失败: ");
}

TEST_F(GatewayInstall, ReloadAndRestartSucceedAlike) {
  m.answer("launchctl", "kickstart", "");
  EXPECT_EQ(ok("reload_gateway"), "Gateway 已重载");
  EXPECT_EQ(ok("restart_gateway"), "Gateway 已重载");
  EXPECT_FALSE(fs::exists(m.guardian_log()));  // the guardian is not involved
}

TEST_F(GatewayInstall, InstallWritesTheLaunchAgentThroughOpenclaw) {
  EXPECT_EQ(ok("install_gateway"), "Gateway 服务已安装");
  EXPECT_TRUE(fs::exists(m.launch_agent()));
  // The version query comes first and proves that the program runs before the install is tried.
  EXPECT_EQ(m.call_lines("openclaw"), (std::vector<std::string>{"--version", "gateway install"}));
  EXPECT_FALSE(commands::guardian_state().paused);
  // By now the pause is over and the state no longer shows it. The log is the proof that it took
  // place.
  EXPECT_TRUE(logged("后端守护已暂停: install gateway"));
  EXPECT_TRUE(logged("后端守护已恢复: install gateway"));
}

TEST_F(GatewayInstall, InstallFailuresLeaveTheGuardianUnpaused) {
  m.answer("openclaw", "gateway_install", "", "Error: cannot write plist\n", 1);
  EXPECT_EQ(error("install_gateway"), "安装失败: Error: cannot write plist\n");
  EXPECT_FALSE(commands::guardian_state().paused);

  // Fails one step earlier than the case above: the query itself goes wrong, so its output gives
  // way to the installation hint.
  m.answer("openclaw", "--version", "", "broken\n", 1);
  EXPECT_EQ(error("install_gateway"), kCliMissing);
  EXPECT_FALSE(commands::guardian_state().paused);
}

TEST_F(GatewayInstall, InstallWithoutOpenclawTellsHowToGetIt) {
  if (system_openclaw_present()) GTEST_SKIP() << "an openclaw is installed on the system search path";
  m.unlink("openclaw");
  EXPECT_EQ(error("install_gateway"), kCliMissing);
  EXPECT_FALSE(commands::guardian_state().paused);
  // The resume is logged although nothing was installed, so leaving early must end the pause as
  // well.
  EXPECT_TRUE(logged("后端守护已恢复: install gateway"));
}

TEST_F(GatewayInstall, UninstallTwiceSucceedsAndLeavesTheGuardianHolding) {
  // Gives the first removal something to delete. The second finds no file and must succeed all the
  // same, still sending its bootout.
  m.install_definition(Manager::Launchd);
  EXPECT_EQ(ok("uninstall_gateway"), "Gateway 服务已卸载");
  EXPECT_FALSE(fs::exists(m.launch_agent()));
  EXPECT_EQ(ok("uninstall_gateway"), "Gateway 服务已卸载");
  EXPECT_EQ(m.call_lines("launchctl"),
            (std::vector<std::string>{"bootout gui/" + uid_text() + "/ai.openclaw.gateway",
                                      "bootout gui/" + uid_text() + "/ai.openclaw.gateway"}));
  const auto s = commands::guardian_state();
  // The two flags differ in lifetime: the pause ends with the command, while the hold outlasts it.
  EXPECT_TRUE(s.manual_hold);
  EXPECT_FALSE(s.paused);
  EXPECT_TRUE(logged("后端守护已暂停: uninstall gateway"));
  EXPECT_TRUE(logged("后端守护已恢复: uninstall gateway"));
}

TEST_F(GatewayInstall, UninstallThatCannotDeleteTheLaunchAgent) {
  // Writing a file below the plist's path turns that path into a directory with content, which a
  // plain remove refuses to delete.
  m.root().write(fs::relative(m.launch_agent() / "inside", m.root().path()), "x");  // a non-empty directory
  const std::string e = error("uninstall_gateway");
  // Compares the prefix alone, since the rest is the system's wording.
  EXPECT_EQ(e.rfind("删除 plist 失败: ", 0), 0u) << e;
  EXPECT_FALSE(commands::guardian_state().paused);
  EXPECT_TRUE(commands::guardian_state().manual_hold);
}

TEST(GatewayInstallSystemd, InstallAndUninstallTheUserUnit) {
  // There is no fixture here, so the commands are registered and the machine is set up by hand.
  commands::register_all_commands();
  ServiceMachine m(Manager::Systemd);
  m.answer("systemctl", "--user_daemon-reload", "");
  m.answer("systemctl", "--user_disable", "");
  m.answer("systemctl", "--user_restart", "");
  EXPECT_EQ(ok("install_gateway"), "Gateway 服务已安装");
  EXPECT_TRUE(fs::exists(m.gateway_unit()));
  EXPECT_EQ(ok("reload_gateway"), "Gateway 已重载");
  // Drops the calls of the install and the reload, leaving just those of the removal to compare.
  m.forget_calls();
  EXPECT_EQ(ok("uninstall_gateway"), "Gateway 服务已卸载");
  EXPECT_FALSE(fs::exists(m.gateway_unit()));
  // systemd keeps unit definitions in memory, so the daemon-reload has to follow once the unit has
  // been disabled.
  EXPECT_EQ(m.call_lines("systemctl"),
            (std::vector<std::string>{"--user disable --now openclaw-gateway.service", "--user daemon-reload"}));
}

// The install error is openclaw's own text behind the prefix, whereas the reload error comes from
// the search for a manager. Removal succeeds with no manager to call.
TEST(GatewayInstallNoManager, InstallFailsAsOpenclawDoesWithoutAUserManager) {
  commands::register_all_commands();
  ServiceMachine m(Manager::None);
  EXPECT_EQ(error("install_gateway"), "安装失败: systemctl not available; systemd user services are required on Linux.\n");
  EXPECT_EQ(error("reload_gateway"), "重载失败: 未找到可用的服务管理器（launchctl 或 systemd 用户服务）");
  EXPECT_EQ(ok("uninstall_gateway"), "Gateway 服务已卸载");
}

}  // namespace
