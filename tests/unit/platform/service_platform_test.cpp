// The gateway service platform layer: the parsers of launchctl, systemctl, lsof and id output,
// the choice of service manager, the label scan, the status query with its port fallback, start
// and stop through each manager, and the direct start of the gateway.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dispatch/command.hpp"
#include "tests/unit/gateway/service_fixture.hpp"

namespace {
using namespace service_testing;
using platform::RuntimeStatus;

// The uid in decimal, as launchctl spells it in a domain such as gui/501. Expected arguments are
// built from it, so the tests hold for whichever user runs them.
std::string uid_text() { return std::to_string(::getuid()); }
// The domain and label joined as one launchd service target: uid 501 with the default label gives
// gui/501/ai.openclaw.gateway.
std::string target(std::string_view label = "ai.openclaw.gateway") {
  return "gui/" + uid_text() + "/" + std::string(label);
}

// Turns the outcome of fn into text, so one comparison checks both that it failed and with which
// message. Only CommandError is caught; an exception of another type passes through and fails the
// test. Comparing with "<no failure>" asserts that fn returned normally.
std::string failure_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const dispatch::CommandError& e) {
    return e.what();
  }
  return "<no failure>";
}

// ---- parsers -------------------------------------------------------------------------------------

TEST(PlatformParsers, LaunchctlPrintReadsOnlyTheServicesOwnBlock) {
  // The cases describe a reading line by line in which a key counts only behind exactly one tab,
  // so a nested block (two tabs) and an unindented line are both ignored. The last state wins, and
  // so does the last pid that parses: 1, 2, x3 gives 2. A pid is reported only with a running
  // state, so waiting with pid 7 yields none.
  struct Case {
    const char* name;
    std::string text;
    bool running;
    std::optional<std::uint32_t> pid;
  } cases[] = {
      {"running with pid", "gui/501/ai.openclaw.gateway = {\n\tactive count = 1\n\tstate = running\n\tpid = 4242\n}\n",
       true, 4242},
      {"running, no pid line", "x = {\n\tstate = running\n}\n", true, std::nullopt},
      {"state other than running", "x = {\n\tstate = waiting\n\tpid = 7\n}\n", false, std::nullopt},
      {"running only inside a nested block", "x = {\n\tstate = not running\n\tendpoints = {\n\t\tstate = running\n\t}\n}\n",
       false, std::nullopt},
      {"nested pid ignored", "x = {\n\tstate = running\n\tpid = 10\n\tsub = {\n\t\tpid = 99\n\t}\n}\n", true, 10},
      {"later state replaces earlier", "\tstate = running\n\tstate = exited\n", false, std::nullopt},
      {"later good pid replaces, bad one keeps", "\tstate = running\n\tpid = 1\n\tpid = 2\n\tpid = x3\n", true, 2},
      {"carriage returns", "x = {\r\n\tstate = running\r\n\tpid = 31\r\n}\r\n", true, 31},
      {"no leading tab", "state = running\npid = 5\n", false, std::nullopt},
      {"spaces around the value", "\tstate =   running  \n\tpid =  +77 \n", true, 77},
      {"empty", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    RuntimeStatus st = platform::parse_launchctl_print(c.text);
    EXPECT_EQ(st.running, c.running) << c.name;
    EXPECT_EQ(st.pid, c.pid) << c.name;
  }
}

TEST(PlatformParsers, SystemctlShowActiveStateAndMainPid) {
  // The two properties may come in either order. A reloading unit counts as running, an activating
  // one does not, and then its pid 55 is dropped too. MainPID=0 is how systemd says there is no
  // main process, so it must become an empty pid, not process 0.
  struct Case {
    std::string text;
    bool running;
    std::optional<std::uint32_t> pid;
  } cases[] = {
      {"ActiveState=active\nMainPID=812\n", true, 812},
      {"MainPID=812\nActiveState=active\n", true, 812},
      {"ActiveState=reloading\nMainPID=9\n", true, 9},
      {"ActiveState=active\nMainPID=0\n", true, std::nullopt},
      {"ActiveState=inactive\nMainPID=0\n", false, std::nullopt},
      {"ActiveState=activating\nMainPID=55\n", false, std::nullopt},
      {"ActiveState=failed\n", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    RuntimeStatus st = platform::parse_systemctl_show(c.text);
    EXPECT_EQ(st.running, c.running) << c.text;
    EXPECT_EQ(st.pid, c.pid) << c.text;
  }
}

TEST(PlatformParsers, LsofFirstDataLineNamesTheOccupant) {
  // The first line is skipped whatever it holds: in the last case below a line that looks like
  // data stands in its place, and both parsers return nothing.
  const std::string header = "COMMAND   PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n";
  // Both parsers read the same listing, so each row holds both answers. Blank lines and the
  // one-word line "lonely" are passed over until a line offers a command and a second field. With
  // x1 as second field the occupant text keeps it as it stands, while the pid parser gives no
  // number.
  struct Case {
    std::string text;
    std::optional<std::string> occupant;
    std::optional<std::uint32_t> pid;
  } cases[] = {
      {header + "node    4242 me   23u  IPv4 0x1      0t0  TCP 127.0.0.1:18789 (LISTEN)\n", "node (PID: 4242)", 4242},
      {header + "node 1 me 1u\nperl 2 me 3u\n", "node (PID: 1)", 1},
      {header + "\n   \nlonely\n  python3\t\t777  x\n", "python3 (PID: 777)", 777},
      {header + "odd x1 me 1u\n", "odd (PID: x1)", std::nullopt},
      {header, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"node 4242 only-a-header-line", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::parse_lsof_listing(c.text), c.occupant) << c.text;
    EXPECT_EQ(platform::parse_lsof_pid(c.text), c.pid) << c.text;
  }
}

TEST(PlatformParsers, UidFromIdOutput) {
  // The trailing newline that id prints, blanks around the number and one leading plus sign are
  // all accepted.
  EXPECT_EQ(platform::parse_uid("501\n"), 501u);
  EXPECT_EQ(platform::parse_uid("  +0 \n"), 0u);
  // The largest 32-bit value must still pass; the last row of the failures, one higher, is the
  // first that overflows.
  EXPECT_EQ(platform::parse_uid("4294967295"), 4294967295u);
  // Messages are compared whole, prefix included. A lone newline is trimmed away and reported as
  // empty, while a lone plus sign is an invalid digit. A minus sign is refused in the same way, as
  // the type is unsigned.
  struct Case {
    const char* output;
    const char* text;
  } failures[] = {
      {"", "解析 UID 失败: cannot parse integer from empty string"},
      {"\n", "解析 UID 失败: cannot parse integer from empty string"},
      {"50a1", "解析 UID 失败: invalid digit found in string"},
      {"-1", "解析 UID 失败: invalid digit found in string"},
      {"+", "解析 UID 失败: invalid digit found in string"},
      {"4294967296", "解析 UID 失败: number too large to fit in target type"},
  };
  for (const auto& c : failures) {
    EXPECT_EQ(failure_of([&] { platform::parse_uid(c.output); }), c.text) << c.output;
  }
}

TEST(PlatformParsers, UnitNamesOfLabels) {
  EXPECT_EQ(platform::unit_for_label("ai.openclaw.gateway"), "openclaw-gateway.service");
  EXPECT_EQ(platform::unit_for_label("ai.openclaw.node"), "openclaw-node.service");
  // A label outside the ai.openclaw. namespace keeps its full name and only gains the .service
  // ending.
  EXPECT_EQ(platform::unit_for_label("com.example.x"), "com.example.x.service");
  // The way back is narrower: the unit needs the openclaw- prefix, a non-empty name after it and
  // the .service ending. A unit such as com.example.x.service therefore has no label to return to.
  EXPECT_EQ(platform::label_for_unit("openclaw-gateway.service"), "ai.openclaw.gateway");
  EXPECT_EQ(platform::label_for_unit("openclaw-node.service"), "ai.openclaw.node");
  EXPECT_EQ(platform::label_for_unit("openclaw-.service"), std::nullopt);
  EXPECT_EQ(platform::label_for_unit("openclaw-gateway.timer"), std::nullopt);
  EXPECT_EQ(platform::label_for_unit("other.service"), std::nullopt);
}

// ---- which manager ------------------------------------------------------------------------------

TEST(PlatformChoice, FollowsWhatTheSearchPathOffers) {
  {
    // Each block destroys its machine before the next is built, so two simulated machines never
    // exist side by side.
    ServiceMachine m(Manager::Launchd);
    EXPECT_EQ(platform::service_platform()->name(), "launchd");
  }
  {
    ServiceMachine m(Manager::Systemd);
    EXPECT_EQ(platform::service_platform()->name(), "systemd");
    // Finding systemctl is not enough. The user manager is asked for its environment, and its
    // answer is what separates this case from the next one.
    EXPECT_EQ(m.call_lines("systemctl"), std::vector<std::string>{"--user show-environment"});
  }
  {
    ServiceMachine m(Manager::None);  // systemctl present, but no user manager answers
    EXPECT_EQ(platform::service_platform()->name(), "none");
  }
}

// ---- label scan ---------------------------------------------------------------------------------

TEST(PlatformScan, LaunchAgentsOfOpenclawPlusTheGatewaySorted) {
  ServiceMachine m(Manager::Launchd);
  // No launch agent has been written yet, but the gateway is listed all the same.
  EXPECT_EQ(platform::scan_service_labels(), std::vector<std::string>{"ai.openclaw.gateway"});
  for (const char* name : {"ai.openclaw.foo.plist", "com.other.plist", "ai.openclaw.node.plist.plist",
                           "ai.openclaw.zed.txt", "ai.openclaw.gateway.plist"}) {
    // The writer wants a path relative to the temporary root, hence the conversion from the home
    // directory. The content "x" is no valid plist, which shows that the scan goes by file names
    // alone.
    m.root().write(fs::relative(m.home() / "Library/LaunchAgents" / name, m.root().path()), "x");
  }
  // com.other lacks the prefix and zed.txt the ending, so both drop out. The doubled .plist.plist
  // is stripped completely to ai.openclaw.node. The gateway's own file adds no second entry, and
  // the result is sorted rather than in the order of writing.
  EXPECT_EQ(platform::scan_service_labels(),
            (std::vector<std::string>{"ai.openclaw.foo", "ai.openclaw.gateway", "ai.openclaw.node"}));
}

TEST(PlatformScan, SystemdUserUnitsOfOpenclaw) {
  ServiceMachine m(Manager::Systemd);
  for (const char* name : {"openclaw-node.service", "openclaw-gateway.service", "other.service", "openclaw-x.timer"}) {
    m.root().write(fs::relative(m.home() / ".config/systemd/user" / name, m.root().path()), "x");
  }
  // The scan returns labels, not unit names, so callers need not know which manager is in use. The
  // node unit was written first but comes last, because the list is sorted.
  EXPECT_EQ(platform::scan_service_labels(), (std::vector<std::string>{"ai.openclaw.gateway", "ai.openclaw.node"}));
}

TEST(PlatformScan, NoManagerKnowsOnlyTheGateway) {
  ServiceMachine m(Manager::None);
  // Under launchd this file would add ai.openclaw.foo; without a manager the directory has no
  // influence on the result.
  m.root().write(fs::relative(m.home() / "Library/LaunchAgents/ai.openclaw.foo.plist", m.root().path()), "x");
  EXPECT_EQ(platform::scan_service_labels(), std::vector<std::string>{"ai.openclaw.gateway"});
}

// ---- status --------------------------------------------------------------------------------------

class PlatformStatus : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so prepared answers and recorded calls do not carry
  // over from one test to the next.
  ServiceMachine m{Manager::Launchd};
  RuntimeStatus status(std::string_view label) { return platform::current_gateway_runtime(label); }
};

TEST_F(PlatformStatus, RunningJobWithPid) {
  m.answer("launchctl", "print", "x = {\n\tstate = running\n\tpid = 4242\n}\n");
  auto st = status("ai.openclaw.gateway");
  EXPECT_TRUE(st.running);
  EXPECT_EQ(st.pid, 4242u);
  // A job that launchd reports as running is settled by a single print call.
  EXPECT_EQ(m.call_lines("launchctl"), std::vector<std::string>{"print " + target()});
}

TEST_F(PlatformStatus, GatewayNotRunningInLaunchdButAnsweringOnItsPortRunsWithoutPid) {
  m.answer("launchctl", "print", "x = {\n\tstate = waiting\n\tpid = 12\n}\n");
  // Taken before anything listens, this shows that the prepared launchctl answer alone means
  // stopped. The change seen further down can then only come from the port.
  EXPECT_FALSE(status("ai.openclaw.gateway").running);
  // Plays a gateway started outside launchd; it holds the port until the end of the test.
  PortListener by_hand(m.port());
  auto st = status("ai.openclaw.gateway");
  EXPECT_TRUE(st.running);
  // A successful connection does not tell who is listening, and pid 12 came with a job that is not
  // running, so neither may be offered as the gateway's pid.
  EXPECT_EQ(st.pid, std::nullopt);
}

TEST_F(PlatformStatus, UnknownJobFallsBackToThePortForGatewayLabelsOnly) {
  PortListener by_hand(m.port());  // launchctl print fails: no such job
  EXPECT_TRUE(status("ai.openclaw.gateway").running);
  EXPECT_TRUE(status("ai.openclaw.gateway-dev").running);
  EXPECT_FALSE(status("ai.openclaw.node").running);  // no port probe without "gateway"
  // The search for "gateway" in the label respects case, so this one gets no port probe either,
  // although something is listening.
  EXPECT_FALSE(status("ai.openclaw.Gateway").running);
}

TEST_F(PlatformStatus, RunningStateOnlyInANestedBlockIsStopped) {
  // Nothing listens on the port in this test, so the fallback cannot hide a parser that wrongly
  // takes the nested state or pid 3.
  m.answer("launchctl", "print", "x = {\n\tstate = not running\n\tsub = {\n\t\tstate = running\n\t\tpid = 3\n\t}\n}\n");
  auto st = status("ai.openclaw.gateway");
  EXPECT_FALSE(st.running);
  EXPECT_EQ(st.pid, std::nullopt);
}

TEST(PlatformStatusSystemd, ActiveUnitWithItsMainPid) {
  ServiceMachine m(Manager::Systemd);
  // The answer's key is the leading arguments joined by underscores. Including the unit name lets
  // the two units give different replies to the same subcommand.
  m.answer("systemctl", "--user_show_openclaw-gateway.service", "ActiveState=active\nMainPID=812\n");
  m.answer("systemctl", "--user_show_openclaw-node.service", "ActiveState=inactive\nMainPID=0\n");
  auto gw = platform::current_gateway_runtime("ai.openclaw.gateway");
  EXPECT_TRUE(gw.running);
  EXPECT_EQ(gw.pid, 812u);
  EXPECT_FALSE(platform::current_gateway_runtime("ai.openclaw.node").running);
  // The last call is the query for the node unit. It asks for just the two properties that the
  // systemctl parser reads.
  EXPECT_EQ(m.calls("systemctl").back(),
            (std::vector<std::string>{"--user", "show", "openclaw-node.service", "--property=ActiveState",
                                      "--property=MainPID"}));
}

// ---- start and stop through launchd ---------------------------------------------------------------

class PlatformLaunchd : public ::testing::Test {
 protected:
  ServiceMachine m{Manager::Launchd};
  // Polls, because a gateway started directly needs a moment before it opens its port. A single
  // probe right after the start could come too early.
  bool gateway_answers() {
    return ServiceMachine::eventually([&] { return platform::service_platform()->tcp_probe(m.port(), 200ms); });
  }
};

TEST_F(PlatformLaunchd, NoLaunchAgentStartsTheGatewayDirectlyWhateverTheLabel) {
  // The label asks for the node service, yet the program is run with "gateway": the direct start
  // takes no account of the label.
  platform::start_service_impl("ai.openclaw.node");
  EXPECT_TRUE(gateway_answers());
  // The missing launch agent is noticed before launchctl is involved, so not even a bootstrap is
  // tried.
  EXPECT_EQ(m.call_lines("launchctl"), std::vector<std::string>{});
  EXPECT_EQ(m.call_lines("openclaw"), std::vector<std::string>{"gateway"});
}

TEST_F(PlatformLaunchd, AlreadyBootstrappedGoesOnToKickstart) {
  m.install_definition(Manager::Launchd);
  // The words "already bootstrapped" decide here, not exit code 5: the next test uses the same
  // code without them and ends in a direct start.
  m.answer("launchctl", "bootstrap", "", "Bootstrap failed: 5: Input/output error (already bootstrapped)\n", 5);
  m.answer("launchctl", "kickstart", "");
  platform::start_service_impl("ai.openclaw.gateway");
  // The two commands name the job differently: bootstrap takes the domain and the plist path as
  // separate arguments, kickstart the joined target.
  EXPECT_EQ(m.call_lines("launchctl"),
            (std::vector<std::string>{"bootstrap gui/" + uid_text() + " " + m.launch_agent().string(),
                                      "kickstart " + target()}));
  // Once launchd has accepted the kickstart, a direct start as well would set a second gateway
  // against the same port.
  EXPECT_EQ(m.call_lines("openclaw"), std::vector<std::string>{});
}

TEST_F(PlatformLaunchd, OtherBootstrapErrorStartsDirectlyWithoutKickstart) {
  m.install_definition(Manager::Launchd);
  m.answer("launchctl", "bootstrap", "", "Bootstrap failed: 5: Input/output error\n", 5);
  platform::start_service_impl("ai.openclaw.gateway");
  EXPECT_TRUE(gateway_answers());
  // The only call is the bootstrap; after its failure a kickstart would address a job that was not
  // loaded.
  EXPECT_EQ(m.calls("launchctl").size(), 1u);
  EXPECT_EQ(m.call_lines("openclaw"), std::vector<std::string>{"gateway"});
}

TEST_F(PlatformLaunchd, SilentBootstrapFailureAndKickstartRefusal) {
  m.install_definition(Manager::Launchd);
  m.answer("launchctl", "bootstrap", "", "  \n", 1);  // no word: go on
  m.answer("launchctl", "kickstart", "", "Could not find service\n", 113);
  platform::start_service_impl("ai.openclaw.gateway");
  // Both bootstrap and kickstart were tried: output of nothing but blanks counts as no complaint,
  // even with exit code 1.
  EXPECT_EQ(m.calls("launchctl").size(), 2u);
  EXPECT_TRUE(gateway_answers());  // the refusal: direct start
  EXPECT_EQ(m.call_lines("openclaw"), std::vector<std::string>{"gateway"});
}

TEST_F(PlatformLaunchd, StopOfAnUnknownJobSucceeds) {
  // All three rounds exit with code 3. Either of the two "no such job" wordings, or no message at
  // all, means there is nothing left to stop, so stopping can be repeated without an error.
  for (const char* complaint : {"Boot-out failed: 3: No such process\n", "Could not find specified service\n", ""}) {
    m.answer("launchctl", "bootout", "", complaint, 3);
    EXPECT_EQ(failure_of([] { platform::stop_service_impl("ai.openclaw.gateway"); }), "<no failure>") << complaint;
  }
  m.answer("launchctl", "bootout", "", "Boot-out failed: 1: Operation not permitted\n", 1);
  // A refusal for another reason does reach the caller, with the label in front and launchctl's
  // text kept as it is, down to its final newline.
  EXPECT_EQ(failure_of([] { platform::stop_service_impl("ai.openclaw.gateway"); }),
            "停止 ai.openclaw.gateway 失败: Boot-out failed: 1: Operation not permitted\n");
  EXPECT_EQ(m.calls("launchctl").back(), (std::vector<std::string>{"bootout", target()}));
}

TEST_F(PlatformLaunchd, LaunchctlThatCannotRunGivesTheLaunchctlTexts) {
  m.install_definition(Manager::Launchd);
  m.unlink("launchctl");
  // The choice of manager follows the search path, so with launchctl removed the launchd platform
  // has to be set by hand to reach these error paths.
  platform::set_service_platform_for_tests(platform::make_launchd_platform());
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test. The rest is the reason given for the failed launch and is left open.
  EXPECT_EQ(failure_of([] { platform::start_service_impl("ai.openclaw.gateway"); }).rfind("bootstrap 失败: ", 0), 0u);
  EXPECT_EQ(failure_of([] { platform::stop_service_impl("ai.openclaw.gateway"); }).rfind("停止失败: ", 0), 0u);
  // A launchctl that cannot be run at all is an error for the caller. Only one that ran and
  // reported a failure leads to a direct start.
  EXPECT_EQ(m.call_lines("openclaw"), std::vector<std::string>{});
}

// ---- the systemd user manager -------------------------------------------------------------------------

TEST(PlatformSystemd, StartStopAndRestartMapToSystemctl) {
  ServiceMachine m(Manager::Systemd);
  m.install_definition(Manager::Systemd);
  m.answer("systemctl", "--user_daemon-reload", "");
  m.answer("systemctl", "--user_start", "");
  m.answer("systemctl", "--user_restart", "");
  m.answer("systemctl", "--user_stop", "", "Failed to stop openclaw-gateway.service: Unit openclaw-gateway.service not loaded.\n",
           5);
  // Choosing the platform sends the show-environment probe. It has to happen before the calls are
  // forgotten, or the probe would turn up in the exact list compared below.
  ASSERT_EQ(platform::service_platform()->name(), "systemd");
  m.forget_calls();
  platform::start_service_impl("ai.openclaw.gateway");
  platform::stop_service_impl("ai.openclaw.gateway");  // a unit the manager does not know is stopped
  // An empty result means success; a failure would carry something to report.
  EXPECT_EQ(platform::restart_service_job(::getuid(), "ai.openclaw.gateway"), std::nullopt);
  // The daemon-reload comes before the start so that systemd knows a unit file that was only just
  // written. Stop and restart go straight to the unit.
  EXPECT_EQ(m.call_lines("systemctl"),
            (std::vector<std::string>{"--user daemon-reload", "--user start openclaw-gateway.service",
                                      "--user stop openclaw-gateway.service",
                                      "--user restart openclaw-gateway.service"}));
  EXPECT_EQ(m.call_lines("openclaw"), std::vector<std::string>{});

  // Answering the same key again replaces the earlier reply, so the next stop meets a real refusal
  // instead of an unknown unit.
  m.answer("systemctl", "--user_stop", "", "Failed to stop openclaw-gateway.service: Access denied\n", 1);
  EXPECT_EQ(failure_of([] { platform::stop_service_impl("ai.openclaw.gateway"); }),
            "停止 ai.openclaw.gateway 失败: Failed to stop openclaw-gateway.service: Access denied\n");
}

TEST(PlatformSystemd, WithoutAUnitFileTheGatewayStartsDirectly) {
  ServiceMachine m(Manager::Systemd);
  platform::start_service_impl("ai.openclaw.gateway");
  EXPECT_TRUE(ServiceMachine::eventually([&] { return platform::service_platform()->tcp_probe(m.port(), 200ms); }));
  EXPECT_EQ(m.call_lines("openclaw"), std::vector<std::string>{"gateway"});
  // The probe that chose the manager is the only systemctl call: without a unit file neither a
  // reload nor a start is attempted.
  EXPECT_EQ(m.call_lines("systemctl"), std::vector<std::string>{"--user show-environment"});
}

// ---- the direct start --------------------------------------------------------------------------------

TEST(PlatformDirect, GatewayOutlivesItsStarterInItsOwnSessionAndIsReaped) {
  ServiceMachine m(Manager::None);
  platform::start_gateway_direct();
  // This has to be an assertion that ends the test, as taking the front of an empty list below
  // would be undefined.
  ASSERT_TRUE(ServiceMachine::eventually([&] { return m.gateway_pids().size() == 1; }));
  const pid_t pid = m.gateway_pids().front();
  EXPECT_EQ(::getsid(pid), pid);    // a session of its own: our terminal's signals never reach it
  // Creating a session also makes the process the leader of a new group, so both ids equal its
  // pid.
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_TRUE(ServiceMachine::eventually([&] { return platform::service_platform()->tcp_probe(m.port(), 200ms); }));
  // Only /dev/null and the two logs: none of our descriptors leaked into it.
  std::vector<std::string> fds;
  std::error_code ec;
  // The variants with an error code keep a process or descriptor that vanishes during the walk
  // from throwing. If the directory cannot be read, the list just stays short.
  for (fs::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code gone;  // a connection it accepted may close meanwhile
    auto target = fs::read_symlink(it->path(), gone);
    if (!gone) fds.push_back(target.string());
  }
  const std::string out_log = (m.home() / ".openclaw/logs/gateway.log").string();
  const std::string err_log = (m.home() / ".openclaw/logs/gateway.err.log").string();
  // Both logs have to be seen open; otherwise the loop below would also pass on an empty list.
  EXPECT_TRUE(std::find(fds.begin(), fds.end(), out_log) != fds.end());
  EXPECT_TRUE(std::find(fds.begin(), fds.end(), err_log) != fds.end());
  // Sockets are allowed because the gateway has its own listener and may still hold the connection
  // of the probe above. Their link text carries an inode number, so only the beginning is
  // compared.
  for (const auto& fd : fds) {
    EXPECT_TRUE(fd == "/dev/null" || fd == out_log || fd == err_log || fd.rfind("socket:", 0) == 0) << fd;
  }
  // The log line and the open port need not appear at the same moment, so a first look that finds
  // nothing is followed by polling.
  EXPECT_TRUE(slurp(m.home() / ".openclaw/logs/gateway.log").find("listening on") != std::string::npos ||
              ServiceMachine::eventually([&] {
                return slurp(m.home() / ".openclaw/logs/gateway.log").find("listening on") != std::string::npos;
              }));

  ::kill(pid, SIGTERM);
  // Reaped by the panel: no zombie stays behind.
  EXPECT_TRUE(ServiceMachine::eventually([&] { return !fs::exists(fmt::format("/proc/{}", pid)); }));
}

TEST(PlatformDirect, MissingProgramAndUnwritableLogs) {
  ServiceMachine m(Manager::None);
  // The unlink below removes only the simulated machine's program. A real one in any of these
  // directories could still be started and would spoil the missing-program case, so the test is
  // skipped.
  for (const char* dir : {"/usr/local/bin", "/opt/homebrew/bin", "/opt/openclaw", "/usr/bin", "/bin"}) {
    if (fs::exists(fs::path(dir) / "openclaw")) GTEST_SKIP() << "an openclaw is installed in " << dir;
  }
  m.unlink("openclaw");
  EXPECT_EQ(failure_of([] { platform::start_gateway_direct(); }), "OpenClaw CLI 未找到，请确认已安装并重启 Tavlin。");

  fs::remove_all(m.home() / ".openclaw/logs");
  // Opening a directory for writing fails even for root, whom plain permission bits would not
  // stop.
  fs::create_directories(m.home() / ".openclaw/logs/gateway.log");  // a directory where the log goes
  // The program is still missing at this point, so the message also shows that a log that cannot
  // be created is reported ahead of that.
  EXPECT_EQ(failure_of([] { platform::start_gateway_direct(); }).rfind("创建日志文件失败: ", 0), 0u);
  // The first obstacle has to go before the second is set up, or the start would stop at
  // gateway.log again.
  fs::remove(m.home() / ".openclaw/logs/gateway.log");
  fs::create_directories(m.home() / ".openclaw/logs/gateway.err.log");
  EXPECT_EQ(failure_of([] { platform::start_gateway_direct(); }).rfind("创建错误日志文件失败: ", 0), 0u);
}

TEST(PlatformPortOccupant, AsksLsofAboutTheListeningSocket) {
  ServiceMachine m(Manager::None);
  EXPECT_EQ(platform::check_port_occupant(m.port()), std::nullopt);  // lsof: nothing listens
  m.answer("lsof", "-i", "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\nnode 4242 me 23u IPv4 0 0t0 TCP *:1 (LISTEN)\n");
  EXPECT_EQ(platform::check_port_occupant(m.port()), "node (PID: 4242)");
  // Limiting the query to listening sockets keeps clients connected to the port out of the answer.
  // With -nP, addresses and ports stay numeric and no name lookups take place.
  EXPECT_EQ(m.calls("lsof").back(),
            (std::vector<std::string>{"-i", ":" + std::to_string(m.port()), "-sTCP:LISTEN", "-nP"}));
}

TEST(PlatformProbe, TcpProbeOfTheLoopbackPort) {
  ServiceMachine m(Manager::None);
  auto p = platform::service_platform();
  EXPECT_FALSE(p->tcp_probe(m.port(), 200ms));
  // An empty limit has to work as well as an explicit one, so both forms are tried against a
  // closed port and then an open one.
  EXPECT_FALSE(p->tcp_probe(m.port(), std::nullopt));
  PortListener l(m.port());
  EXPECT_TRUE(p->tcp_probe(m.port(), 200ms));
  EXPECT_TRUE(p->tcp_probe(m.port(), std::nullopt));
}

}  // namespace
