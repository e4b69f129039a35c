// The gateway service commands: the status listing, start, stop, restart and claim with their
// waits, texts, owner record and guardian marks.
#include <gtest/gtest.h>

#include "tests/unit/gateway/service_fixture.hpp"

namespace {
using namespace service_testing;

// launchctl targets have the form gui/<uid>/<label>, so the expected call lines need the uid of
// the user running the tests.
std::string uid_text() { return std::to_string(::getuid()); }

class ServiceCommands : public ServiceTest<Manager::Launchd> {
 protected:
  bool guardian_log_has(std::string_view line) { return slurp(m.guardian_log()).find(line) != std::string::npos; }
};

TEST_F(ServiceCommands, NoLaunchAgentsListsTheStoppedGatewayAlone) {
  auto rows = ok("get_services_status");
  ASSERT_EQ(rows.size(), 1u);
  // Comparing the dumped text pins the field order and the null pid as well as the values.
  EXPECT_EQ(rows[0].dump(),
            R"({"label":"ai.openclaw.gateway","pid":null,"running":false,"description":"OpenClaw Gateway",)"
            R"("cli_installed":true,"ownership":"stopped","owned_by_current_instance":false})");
  EXPECT_FALSE(fs::exists(m.owner_file()));
}

TEST_F(ServiceCommands, RowsSayWhetherTheOpenclawProgramIsThere) {
  // System places under a throw-away root, so the machine's own programs cannot answer.
  testing_support::ScopedEnv sysroot("TAVLIN_SYSROOT", (m.root().path() / "sysroot").string());
  // The lookup path is refreshed after each change to where programs can be found, before the
  // listing is asked again.
  commands::refresh_enhanced_path();
  m.install_definition(Manager::Launchd, "ai.openclaw.node");
  m.unlink("openclaw");
  commands::refresh_enhanced_path();
  auto rows = ok("get_services_status");
  // Two rows from one installed definition: the gateway is listed even without its own.
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) EXPECT_EQ(row["cli_installed"], false) << row["label"];

  m.link("openclaw");
  commands::refresh_enhanced_path();
  EXPECT_EQ(ok("get_services_status")[0]["cli_installed"], true);
}

TEST_F(ServiceCommands, RowsDescribeEachLabelAndOtherServicesNeverTouchTheRecord) {
  m.install_definition(Manager::Launchd, "ai.openclaw.node");
  m.install_definition(Manager::Launchd, "ai.openclaw.extra");
  // The key spells the launchctl target with % in place of its slashes, so this answer goes to the
  // node job alone and the gateway's own query does not get pid 51.
  m.answer("launchctl", "print_gui%" + uid_text() + "%ai.openclaw.node", "x = {\n\tstate = running\n\tpid = 51\n}\n");
  auto rows = ok("get_services_status");
  ASSERT_EQ(rows.size(), 3u);
  // The rows come in label order, with the gateway between the two installed services. A label
  // without a known description gets an empty text.
  EXPECT_EQ(rows[0]["label"], "ai.openclaw.extra");
  EXPECT_EQ(rows[0]["description"], "");
  EXPECT_EQ(rows[1]["label"], "ai.openclaw.gateway");
  EXPECT_EQ(rows[2]["label"], "ai.openclaw.node");
  EXPECT_EQ(rows[2]["description"], "OpenClaw Node Host");
  EXPECT_EQ(rows[2]["running"], true);
  EXPECT_EQ(rows[2]["pid"], 51);
  EXPECT_EQ(rows[2]["ownership"], "owned");
  EXPECT_FALSE(fs::exists(m.owner_file()));  // the node host's pid is never the gateway's
}

TEST_F(ServiceCommands, StartOfARunningOwnedGatewayLaunchesNothing) {
  m.answer("launchctl", "print", "x = {\n\tstate = running\n\tpid = 4242\n}\n");
  // Puts the guardian on hold first, so that the check further down can show the start lifting it
  // even though nothing had to be launched.
  commands::guardian_mark_manual_stop();
  EXPECT_EQ(ok("start_service", kGateway), nullptr);
  for (const auto& line : m.call_lines("launchctl")) EXPECT_EQ(line.rfind("print ", 0), 0u) << line;
  EXPECT_EQ(m.call_lines("openclaw"), std::vector<std::string>{});
  EXPECT_EQ(json::parse(slurp(m.owner_file()))["pid"], 4242);
  EXPECT_FALSE(commands::guardian_state().manual_hold);
  EXPECT_TRUE(guardian_log_has("用户主动启动/恢复 Gateway，后端守护已重置自动重启状态"));
}

TEST_F(ServiceCommands, StartOfAStoppedGatewayWithoutLaunchAgentRunsItDirectlyAndWaitsForThePort) {
  EXPECT_EQ(ok("start_service", kGateway), nullptr);
  // Probed without a retry loop: if start returned before the gateway was listening, this would
  // fail.
  EXPECT_TRUE(platform::service_platform()->tcp_probe(m.port(), 200ms));  // up when the command returned
  EXPECT_EQ(m.call_lines("openclaw"), std::vector<std::string>{"gateway"});
  auto rec = json::parse(slurp(m.owner_file()));
  ASSERT_EQ(m.gateway_pids().size(), 1u);
  EXPECT_EQ(rec["pid"], m.gateway_pids().front());  // the listener, which proved to be the gateway
  EXPECT_EQ(rec["port"], m.port());
  EXPECT_TRUE(guardian_log_has("用户主动启动/恢复 Gateway，后端守护已重置自动重启状态"));
}

TEST_F(ServiceCommands, StartThroughLaunchdWaitsUntilTheJobRuns) {
  m.install_definition(Manager::Launchd);
  m.stateful_launchd();
  // kickstart returns at once, and the job turns to running 0.2 s later from a background shell. A
  // start that asked for the status just once would find it stopped and record no pid 777.
  m.script("launchctl", "kickstart",
           "(sleep 0.2; echo 'running 777' >'" + (m.root().path() / "launchd-state").string() + "') &\n");
  EXPECT_EQ(ok("start_service", kGateway), nullptr);
  EXPECT_EQ(json::parse(slurp(m.owner_file()))["pid"], 777);
  auto lines = m.call_lines("launchctl");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "kickstart gui/" + uid_text() + "/ai.openclaw.gateway"), lines.end());
}

TEST_F(ServiceCommands, StartTimeoutNamesThePortsOccupantWhenThereIsOne) {
  m.install_definition(Manager::Launchd);  // launchd takes the job, and it never comes up
  m.answer("launchctl", "kickstart", "");
  // Shortens the waits, since both starts below have to run into their timeout.
  commands::set_service_timings_for_tests({400ms, 400ms, 30ms});
  const std::string err_log = (m.openclaw_dir() / "logs/gateway.err.log").string();
  EXPECT_EQ(error("start_service", kGateway), "Gateway 启动超时，请查看 " + err_log);

  // The second start differs only in this lsof table. Its command and pid columns, node and 4242,
  // are what the longer text quotes.
  m.answer("lsof", "-i", "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\nnode 4242 me 23u IPv6 0 0t0 TCP [::1]:1 (LISTEN)\n");
  EXPECT_EQ(error("start_service", kGateway),
            fmt::format("Gateway 启动超时，端口 {} 被占用: node (PID: 4242)。请查看 {}", m.port(), err_log));
  EXPECT_FALSE(fs::exists(m.owner_file()));
}

TEST_F(ServiceCommands, StopOfAStoppedGatewayHoldsTheGuardianAndRemovesTheRecord) {
  // An empty object does not parse as an owner record, yet the file is there, so this shows the
  // stop removing it whatever it holds.
  m.root().write(fs::relative(m.owner_file(), m.root().path()), "{}");
  EXPECT_EQ(ok("stop_service", kGateway), nullptr);
  EXPECT_TRUE(commands::guardian_state().manual_hold);
  EXPECT_TRUE(guardian_log_has("用户主动停止 Gateway，后端守护进入手动停机保持状态"));
  const auto lines = m.call_lines("launchctl");
  // The bootout is sent although nothing is running, so a job that is loaded but idle is taken out
  // too.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "bootout gui/" + uid_text() + "/ai.openclaw.gateway"), lines.end());
  EXPECT_FALSE(fs::exists(m.owner_file()));
}

TEST_F(ServiceCommands, StopWaitsForTheJobToEnd) {
  m.stateful_launchd();
  m.set_launchd_state(true, 4242);
  // The listing adopts the gateway and so writes the record that the stop has to remove.
  EXPECT_EQ(ok("get_services_status")[0]["ownership"], "owned");
  ASSERT_TRUE(fs::exists(m.owner_file()));
  // Like a real job that needs time to end, the state changes 0.2 s after bootout has returned. A
  // stop that did not wait would leave the last check finding the gateway still running.
  m.script("launchctl", "bootout",
           "(sleep 0.2; echo stopped >'" + (m.root().path() / "launchd-state").string() + "') &\n");
  EXPECT_EQ(ok("stop_service", kGateway), nullptr);
  EXPECT_FALSE(fs::exists(m.owner_file()));
  EXPECT_FALSE(platform::current_gateway_runtime(platform::kGatewayLabel).running);
}

// Something that is not an OpenClaw gateway holds the gateway port: it is reported by name and
// pid, never adopted, stopped, restarted or signalled.
TEST_F(ServiceCommands, ProgramOnTheGatewayPortThatIsNoGatewayIsLeftAlone) {
  const std::string port = std::to_string(m.port());
  // A listener that answers nothing; one that answers /health as a gateway does but runs
  // another program; one that calls itself openclaw-gateway but answers no health check.
  const std::string plain = "use IO::Socket::INET; my $s = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => " +
                            port + ", Listen => 8, ReuseAddr => 1) or die; while (my $c = $s->accept) { close $c; }";
  const std::string health =
      "use IO::Socket::INET; my $s = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => " + port +
      ", Listen => 8, ReuseAddr => 1) or die; while (my $c = $s->accept) { my $b = '{\"ok\":true,\"status\":\"live\"}';"
      " sysread($c, my $r, 4096); print $c \"HTTP/1.1 200 OK\\r\\nContent-Type: application/json\\r\\n"
      "Content-Length: \" . length($b) . \"\\r\\nConnection: close\\r\\n\\r\\n$b\"; close $c; }";
  // Neither sign is enough by itself: the second program gives the right health answer under
  // another name, and the third has the right title but closes the connection without an answer.
  struct Case {
    const char* name;
    std::string program;
  } cases[] = {
      {"plain listener", plain},
      {"health answer from another program", health},
      {"gateway title without a health answer", "$0 = 'openclaw-gateway'; " + plain},
  };
  for (const auto& c : cases) {
    const pid_t pid = m.spawn({"perl", "-e", c.program});
    // The perl process needs a moment to bind; a command sent earlier would find the port free and
    // could start a gateway.
    ASSERT_TRUE(ServiceMachine::eventually([&] { return platform::service_platform()->tcp_probe(m.port(), 200ms); }))
        << c.name;
    // lsof names it as it would a perl program.
    m.answer("lsof", "-i", fmt::format("COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\nperl {} me 3u IPv4 0 0t0 TCP 127.0.0.1:1 (LISTEN)\n", pid));
    const std::string occupied =
        fmt::format("端口 {} 被其他程序占用: perl (PID: {})。它不是 OpenClaw Gateway，未做任何操作", m.port(), pid);

    auto rows = ok("get_services_status");
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0]["running"], true) << c.name;
    EXPECT_EQ(rows[0]["ownership"], "foreign") << c.name;
    EXPECT_EQ(rows[0]["owned_by_current_instance"], false) << c.name;
    EXPECT_EQ(rows[0]["pid"], pid) << c.name;
    EXPECT_EQ(error("stop_service", kGateway), occupied) << c.name;
    EXPECT_EQ(error("restart_service", kGateway), occupied) << c.name;
    EXPECT_EQ(error("start_service", kGateway), occupied) << c.name;
    EXPECT_EQ(error("claim_gateway"), occupied) << c.name;
    // The pid in the error texts is the one told to lsof, so this is the check that the process
    // itself was not signalled.
    EXPECT_TRUE(ServiceMachine::alive(pid)) << c.name;
    EXPECT_FALSE(fs::exists(m.owner_file())) << c.name;
    EXPECT_FALSE(commands::guardian_state().manual_hold) << c.name;
    EXPECT_FALSE(commands::guardian_state().paused) << c.name;
    ::kill(pid, SIGKILL);
    // The next case binds the same port, so the old listener has to be gone first.
    ASSERT_TRUE(ServiceMachine::eventually([&] { return !platform::service_platform()->tcp_probe(m.port(), 200ms); }));
  }
  for (const auto& line : m.call_lines("launchctl")) EXPECT_EQ(line.rfind("print ", 0), 0u) << line;
  EXPECT_EQ(m.call_lines("openclaw"), std::vector<std::string>{});
}

// A gateway whose event loop is held up (still loading, or on a loaded machine) answers its health
// check seconds late: it is still the gateway, not another program on the port.
TEST_F(ServiceCommands, GatewayThatAnswersItsHealthCheckLateIsStillTheGateway) {
  // The four-argument select is a sleep of 2.5 s before the answer. Connections are served one at
  // a time, so a bare port probe also takes up a turn, and a health check behind it can wait about
  // 5 s. Ignoring SIGPIPE keeps the listener alive when a client hangs up before its answer is
  // written.
  const std::string program =
      "$0 = 'openclaw-gateway'; $SIG{PIPE} = 'IGNORE'; use IO::Socket::INET; my $s = IO::Socket::INET->new(LocalAddr => '127.0.0.1', "
      "LocalPort => " + std::to_string(m.port()) +
      ", Listen => 8, ReuseAddr => 1) or die; while (my $c = $s->accept) { my $b = '{\"ok\":true,\"status\":\"live\"}';"
      " sysread($c, my $r, 4096); select(undef, undef, undef, 2.5); print $c \"HTTP/1.1 200 OK\\r\\n"
      "Content-Type: application/json\\r\\nContent-Length: \" . length($b) . \"\\r\\nConnection: close\\r\\n\\r\\n$b\";"
      " close $c; }";
  const pid_t pid = m.spawn({"perl", "-e", program});
  ASSERT_TRUE(ServiceMachine::eventually([&] { return platform::service_platform()->tcp_probe(m.port(), 200ms); }));
  m.answer("lsof", "-i", fmt::format("COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\nopenclaw-gateway {} me 3u IPv4 0 0t0 TCP 127.0.0.1:1 (LISTEN)\n", pid));

  const platform::PortListener l = platform::inspect_port_listener(m.port());
  // The listener is judged directly first, then through the listing, so a failure shows which of
  // the two went wrong.
  EXPECT_TRUE(l.gateway);
  EXPECT_EQ(l.pid, static_cast<std::uint32_t>(pid));
  const auto rows = ok("get_services_status");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0]["ownership"], "foreign");
  EXPECT_EQ(rows[0]["pid"], pid);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(ServiceMachine::eventually([&] { return !platform::service_platform()->tcp_probe(m.port(), 200ms); }));
}

TEST_F(ServiceCommands, RestartWhoseStopTimesOutDoesNotStartAndLiftsThePause) {
  // A gateway under launchd that does not go when told to.
  m.install_definition(Manager::Launchd);
  // This answer is fixed, so bootout changes nothing and the job still reads as running when the
  // stop's wait ends.
  m.answer("launchctl", "print", "x = {\n\tstate = running\n\tpid = 4242\n}\n");
  EXPECT_EQ(error("restart_service", kGateway), "Gateway 停止超时，请手动检查进程");
  // A bootstrap or kickstart here would mean that a start was tried while the old gateway was
  // still up.
  for (const auto& line : m.call_lines("launchctl")) {
    EXPECT_TRUE(line.rfind("print ", 0) == 0 || line.rfind("bootout ", 0) == 0) << line;
  }
  EXPECT_EQ(m.call_lines("openclaw"), std::vector<std::string>{});
  EXPECT_FALSE(commands::guardian_state().paused);
  // The state above cannot tell a lifted pause from one that was never set; the log has to show
  // both steps.
  const std::string log = slurp(m.guardian_log());
  EXPECT_NE(log.find("后端守护已暂停: manual restart"), std::string::npos);
  EXPECT_NE(log.find("后端守护已恢复: manual restart"), std::string::npos);
}

TEST_F(ServiceCommands, RestartStopsAndStartsAgainUnderTheManualRestartPause) {
  m.install_definition(Manager::Launchd);
  m.stateful_launchd();
  m.set_launchd_state(true, 100);
  // The guardian sees the pause while the restart runs.
  m.script("launchctl", "bootout",
           "echo stopped >'" + (m.root().path() / "launchd-state").string() + "'\n");
  // Drops the calls recorded so far, so the list below holds those of the restart alone.
  m.forget_calls();
  EXPECT_EQ(ok("restart_service", kGateway), nullptr);
  const auto lines = m.call_lines("launchctl");
  std::vector<std::string> acts;
  for (const auto& l : lines) {
    // Keeps the first word of the calls that are not status queries: "kickstart
    // gui/501/ai.openclaw.gateway" becomes "kickstart".
    if (l.rfind("print ", 0) != 0) acts.push_back(l.substr(0, l.find(' ')));
  }
  // The order matters: bootout unloads the job, so it has to be bootstrapped again before
  // kickstart can find it.
  EXPECT_EQ(acts, (std::vector<std::string>{"bootout", "bootstrap", "kickstart"}));
  // The pid of the new job, not the 100 of the one that was stopped.
  EXPECT_EQ(json::parse(slurp(m.owner_file()))["pid"], 4321);
  EXPECT_FALSE(commands::guardian_state().paused);
  const auto log = lines_of(slurp(m.guardian_log()));
  // Stops the test on a short log, where size() - 3 would wrap around to a huge index. The last
  // three lines must be pause, user start and resume, so the pause covers the whole restart.
  ASSERT_GE(log.size(), 3u);
  EXPECT_NE(log[log.size() - 3].find("后端守护已暂停: manual restart"), std::string::npos);
  EXPECT_NE(log[log.size() - 2].find("用户主动启动/恢复 Gateway"), std::string::npos);
  EXPECT_NE(log[log.size() - 1].find("后端守护已恢复: manual restart"), std::string::npos);
}

TEST_F(ServiceCommands, ClaimOnlyARunningGateway) {
  EXPECT_EQ(error("claim_gateway"), "Gateway 未运行，无需认领");
  EXPECT_FALSE(fs::exists(m.owner_file()));
  // Port and directory both belong to another instance, which would block a stop or a restart. A
  // claim goes ahead all the same and replaces the record. The cli_path is absent, which the
  // parser allows.
  m.root().write(fs::relative(m.owner_file(), m.root().path()),
                 json{{"pid", 1}, {"port", 1}, {"openclaw_dir", "/x"}, {"started_at", "t"}, {"started_by", "other"}}.dump());
  m.answer("launchctl", "print", "x = {\n\tstate = running\n\tpid = 99\n}\n");
  EXPECT_EQ(ok("claim_gateway"), nullptr);
  auto rec = json::parse(slurp(m.owner_file()));
  EXPECT_EQ(rec["pid"], 99);
  EXPECT_EQ(rec["started_by"], "tavlin-community");
  EXPECT_EQ(commands::guardian_state().manual_hold, false);
}

TEST_F(ServiceCommands, ProbeOfTheGatewayPort) {
  EXPECT_EQ(ok("probe_gateway_port"), false);
  // A listener opened by the test is enough: the probe asks whether something accepts connections,
  // not whether it is the gateway. It stays open until the test ends.
  PortListener l(m.port());
  EXPECT_EQ(ok("probe_gateway_port"), true);
}

TEST_F(ServiceCommands, LabelIsRequiredAndCannotBeAnOptionOrAPath) {
  EXPECT_EQ(error("start_service", json::object()),
            "invalid args `label` for command `start_service`: command start_service missing required key label");
  // A leading dash could be read as an option by launchctl, and "../" could lead out of the
  // directory that holds the definitions.
  for (const char* label : {"-k", "../../evil", ""}) {
    for (const char* cmd : {"start_service", "stop_service", "restart_service"}) {
      EXPECT_EQ(error(cmd, {{"label", label}}), std::string("无效的服务标签: ") + label) << cmd;
    }
  }
  // The label is refused before a service command runs and before stop can put the guardian on
  // hold.
  EXPECT_EQ(m.call_lines("launchctl"), std::vector<std::string>{});
  EXPECT_FALSE(commands::guardian_state().manual_hold);
}

// Without a service manager (a container): start runs the gateway directly, and a stop ends it
// when the listener on the port is this instance's gateway.
using ServiceWithoutManager = ServiceTest<Manager::None>;

TEST_F(ServiceWithoutManager, DirectStartThenStopEndsTheGateway) {
  // Stop ends the process only when the listener proves to be this instance's gateway, so lsof has
  // to name the one just started.
  m.lsof_names_started_gateway();
  EXPECT_EQ(ok("start_service", kGateway), nullptr);
  auto rows = ok("get_services_status");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["running"], true);
  EXPECT_EQ(rows[0]["ownership"], "owned");
  EXPECT_EQ(ok("stop_service", kGateway), nullptr);
  EXPECT_FALSE(platform::current_gateway_runtime(platform::kGatewayLabel).running);
  EXPECT_FALSE(fs::exists(m.owner_file()));
  // And a restart brings it back.
  EXPECT_EQ(ok("start_service", kGateway), nullptr);
  // The gateway is running at this point, so the restart has to end it and free the port before
  // starting another.
  EXPECT_EQ(ok("restart_service", kGateway), nullptr);
  EXPECT_TRUE(platform::current_gateway_runtime(platform::kGatewayLabel).running);
}

TEST_F(ServiceWithoutManager, WithoutLsofTheListenerIsFoundThroughProc) {
  // With lsof gone, the pid has to come from /proc. Both the record written by start and the later
  // stop depend on it.
  m.unlink("lsof");
  EXPECT_EQ(ok("start_service", kGateway), nullptr);
  ASSERT_EQ(m.gateway_pids().size(), 1u);
  EXPECT_EQ(json::parse(slurp(m.owner_file()))["pid"], m.gateway_pids().front());
  EXPECT_EQ(ok("stop_service", kGateway), nullptr);
  EXPECT_FALSE(platform::current_gateway_runtime(platform::kGatewayLabel).running);
}

// A start whose gateway answers only after the start's wait: while the process started is alive,
// one more look decides; a gateway that never answers gets the timeout text as before.
TEST_F(ServiceWithoutManager, StartJudgedByOneMoreLookWhenTheWaitRunsOut) {
  // The first case's 2 s delay outlasts the 1000 ms and 1500 ms values but not the 5000 ms one;
  // the 600 s of the second outlasts them all.
  commands::set_service_timings_for_tests({1000ms, 1500ms, 30ms, 5000ms});
  struct Case {
    const char* name;
    const char* delay;  // seconds before the stand-in listens
    bool up;
  } cases[] = {{"answers after the wait", "2", true}, {"never answers", "600", false}};
  for (const auto& c : cases) {
    ::setenv("FAKE_OPENCLAW_GATEWAY_DELAY", c.delay, 1);
    auto r = call("start_service", kGateway);
    if (c.up) {
      EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
      // Ends the test on an empty list, since back() may not be called on one.
      ASSERT_FALSE(m.gateway_pids().empty());
      EXPECT_EQ(json::parse(slurp(m.owner_file()))["pid"], m.gateway_pids().back()) << c.name;
      // Frees the port; otherwise the second start would find a running gateway and succeed at
      // once.
      EXPECT_EQ(ok("stop_service", kGateway), nullptr);
    } else {
      EXPECT_FALSE(r.ok) << c.name;
      EXPECT_EQ(r.error, "Gateway 启动超时，请查看 " + m.err_log().string()) << c.name;
    }
  }
}

}  // namespace
