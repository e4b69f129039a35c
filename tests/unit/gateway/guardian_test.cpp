// The backend guardian: its checks at chosen instants against a launchd whose job state the test
// sets, its restarts, back-off, give-up and configuration-error cases, its state and controls,
// its log; and one restart of a real (fake) gateway process started directly.
#include <gtest/gtest.h>
#include <signal.h>

#include "core/events.hpp"
#include "tests/unit/gateway/service_fixture.hpp"

namespace {
using namespace service_testing;
using commands::GuardianClock;

struct Event {
  std::string name;
  ordered_json payload;  // as the sinks get it, key order included
};

class Guardian : public ServiceTest<Manager::Launchd> {
 protected:
  void SetUp() override {
    m.install_definition(Manager::Launchd);
    m.stateful_launchd();
    sink_ = core::add_event_sink([this](const std::string& name, const ordered_json& payload) {
      std::lock_guard lock(mu_);
      events_.push_back({name, payload});
    });
  }
  void TearDown() override { core::remove_event_sink(sink_); }

  // One check at t0 + `at`.
  void check_at(std::chrono::seconds at) { commands::guardian_tick(app_, t0_ + at); }
  void gateway(bool running) { m.set_launchd_state(running); }
  int kickstarts() {
    int n = 0;
    for (const auto& line : m.call_lines("launchctl")) n += line.rfind("kickstart ", 0) == 0;
    return n;
  }
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (e.name == "guardian-event") out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> log() {
    std::vector<std::string> out;
    for (const auto& line : lines_of(slurp(m.guardian_log()))) {
      // "[%Y-%m-%d %H:%M:%S] message"
      EXPECT_EQ(line.size() > 22 && line[0] == '[' && line[20] == ']' && line[21] == ' ', true) << line;
      out.push_back(line.substr(22));
    }
    return out;
  }
  bool logged(std::string_view message) {
    auto l = log();
    return std::find(l.begin(), l.end(), message) != l.end();
  }
  // Runs the gateway, lets it crash at `crash_at`, and lets the guardian see both.
  void crash_at(std::chrono::seconds at) {
    gateway(false);
    check_at(at);
  }

  dispatch::AppHandle app_;
  GuardianClock::time_point t0_ = GuardianClock::now();
  int sink_ = 0;
  std::mutex mu_;
  std::vector<Event> events_;
};

TEST_F(Guardian, GatewayDownAtStartUpIsLeftDown) {
  check_at(0s);
  check_at(15s);
  check_at(200s);
  EXPECT_EQ(kickstarts(), 0);
  EXPECT_EQ(commands::guardian_state().last_running, false);
}

TEST_F(Guardian, CrashIsRestartedThenForgottenAfterAStableRun) {
  gateway(true);
  check_at(0s);
  crash_at(15s);
  EXPECT_EQ(kickstarts(), 1);
  EXPECT_TRUE(logged("检测到 Gateway 异常退出，后端守护开始自动重启 (1/3)"));
  EXPECT_EQ(commands::guardian_state().auto_restart_count, 1u);
  ASSERT_TRUE(fs::exists(m.owner_file()));  // the restart writes this instance's record
  EXPECT_EQ(json::parse(slurp(m.owner_file()))["pid"], 4321);

  check_at(30s);  // up again: the stable-run timer starts
  EXPECT_EQ(commands::guardian_state().running_since, t0_ + 30s);
  check_at(149s);
  EXPECT_EQ(commands::guardian_state().auto_restart_count, 1u);
  check_at(150s);
  EXPECT_EQ(commands::guardian_state().auto_restart_count, 0u);
  EXPECT_EQ(commands::guardian_state().last_restart_at, std::nullopt);
  EXPECT_TRUE(logged("Gateway 已稳定运行，后端守护已清零自动重启计数"));
  EXPECT_TRUE(events().empty());
}

TEST_F(Guardian, FourthCrashGivesUpWithAnEvent) {
  gateway(true);
  check_at(0s);
  // Each crash more than 60 s after the last restart and within 120 s of the last start.
  for (int i = 0; i < 3; ++i) {
    crash_at(std::chrono::seconds(15 + 75 * i));
    check_at(std::chrono::seconds(30 + 75 * i));  // restarted and seen running
  }
  EXPECT_EQ(kickstarts(), 3);
  EXPECT_EQ(commands::guardian_state().auto_restart_count, 3u);
  EXPECT_TRUE(logged("检测到 Gateway 异常退出，后端守护开始自动重启 (3/3)"));
  crash_at(240s);
  EXPECT_EQ(kickstarts(), 3);
  const std::string message = "Gateway 连续自动重启 3 次后仍异常，后端守护已停止自动拉起";
  EXPECT_TRUE(logged(message));
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload, (ordered_json{{"kind", "give_up"}, {"autoRestartCount", 3}, {"message", message}}));
  EXPECT_TRUE(commands::guardian_status_json()["giveUp"]);

  // Given up: a later rise clears it, with its log line.
  gateway(true);
  check_at(255s);
  EXPECT_FALSE(commands::guardian_state().give_up);
  EXPECT_EQ(commands::guardian_state().auto_restart_count, 0u);
  EXPECT_TRUE(logged("检测到 Gateway 已重新运行，后端守护已退出手动停机/放弃状态"));
}

// When openclaw.json changes the gateway restarts itself, handing over to a new process: the
// guardian waits that out (while the change is fresh, or while a live process holds the
// gateway's lock), counts no crash, starts nothing, and adopts the new process.
TEST_F(Guardian, GatewayRestartingItselfIsWaitedOutAndItsSuccessorAdopted) {
  gateway(true);
  check_at(0s);
  EXPECT_EQ(json::parse(slurp(m.owner_file()))["pid"], 4321);

  m.touch_config();  // a save: the gateway goes down to restart
  gateway(false);
  check_at(15s);
  check_at(30s);
  EXPECT_EQ(kickstarts(), 0);
  EXPECT_EQ(commands::guardian_state().auto_restart_count, 0u);
  const std::string waiting = "Gateway 正在自行重启，后端守护等待其恢复";
  auto l = log();
  EXPECT_EQ(std::count(l.begin(), l.end(), waiting), 1);

  m.set_launchd_state(true, 5555);  // its successor
  check_at(45s);
  EXPECT_EQ(json::parse(slurp(m.owner_file()))["pid"], 5555);

  // Long after the change, but a live process holds the gateway's lock: still starting.
  m.write_config(json{{"gateway", {{"port", m.port()}}}});
  testing_support::TempDir tmp;
  testing_support::SavedEnv saved{"TMPDIR"};
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const fs::path lock = platform::gateway_lock_path(commands::openclaw_dir() / "openclaw.json");
  fs::create_directories(lock.parent_path());
  { std::ofstream(lock) << json{{"pid", ::getpid()}, {"configPath", "x"}}.dump(); }
  gateway(false);
  check_at(60s);
  EXPECT_EQ(kickstarts(), 0);

  // The lock's holder is gone: a crash, handled as ever.
  { std::ofstream(lock) << json{{"pid", 999999999}, {"configPath", "x"}}.dump(); }
  check_at(75s);
  EXPECT_EQ(kickstarts(), 1);
  EXPECT_EQ(commands::guardian_state().auto_restart_count, 1u);
  EXPECT_TRUE(logged("检测到 Gateway 异常退出，后端守护开始自动重启 (1/3)"));
}

TEST_F(Guardian, CrashWithinTheSpacingIsNotActedOnNowOrLater) {
  gateway(true);
  check_at(0s);
  crash_at(15s);  // restart 1 at 15 s
  check_at(30s);
  crash_at(45s);  // 30 s after the restart
  check_at(60s);
  check_at(120s);
  EXPECT_EQ(kickstarts(), 1);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(commands::guardian_state().auto_restart_count, 1u);
}

TEST_F(Guardian, ConfigurationErrorIsNotRestartedNorCounted) {
  gateway(true);
  check_at(0s);
  m.root().write(fs::relative(m.err_log(), m.root().path()),
                 "starting\n  Error: listen eAddrInUse: address already in use 127.0.0.1:18789  \r\nbye\n");
  crash_at(15s);
  EXPECT_EQ(kickstarts(), 0);
  const std::string line = "Error: listen eAddrInUse: address already in use 127.0.0.1:18789";
  EXPECT_TRUE(logged("检测到 Gateway 配置错误，不计入自动重启次数: " + line));
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  // Compared as text: the payload keeps its record order on the way to every door.
  EXPECT_EQ(ev[0].payload.dump(),
            R"({"kind":"config_error","autoRestartCount":1,"message":"Gateway 因配置错误退出: )" + line + R"("})");
  const auto s = commands::guardian_state();
  EXPECT_TRUE(s.give_up);
  EXPECT_EQ(s.auto_restart_count, 0u);
}

TEST_F(Guardian, UserStopHoldsUntilTheGatewayComesBack) {
  gateway(true);
  check_at(0s);
  EXPECT_EQ(ok("stop_service", kGateway), nullptr);  // bootout: the job ends
  check_at(15s);
  check_at(100s);
  EXPECT_EQ(kickstarts(), 0);
  gateway(true);  // someone starts it
  check_at(115s);
  EXPECT_FALSE(commands::guardian_state().manual_hold);
  EXPECT_TRUE(logged("检测到 Gateway 已重新运行，后端守护已退出手动停机/放弃状态"));
  crash_at(130s);
  EXPECT_EQ(kickstarts(), 1);  // watched again
}

TEST_F(Guardian, NothingHappensWhilePausedOrWithoutConfiguration) {
  gateway(true);
  check_at(0s);
  commands::guardian_pause("upgrade");
  EXPECT_EQ(ok("guardian_status")["paused"], true);
  crash_at(15s);
  EXPECT_EQ(kickstarts(), 0);
  gateway(true);
  check_at(30s);
  commands::guardian_resume("upgrade");
  EXPECT_EQ(ok("guardian_status")["paused"], false);
  EXPECT_EQ(commands::guardian_state().running_since, std::nullopt);  // resuming clears the timer

  fs::remove(m.openclaw_dir() / "openclaw.json");
  crash_at(45s);
  EXPECT_EQ(kickstarts(), 0);
  EXPECT_TRUE(logged("后端守护已暂停: upgrade"));
  EXPECT_TRUE(logged("后端守护已恢复: upgrade"));
}

TEST_F(Guardian, PausesNestAndEachResumeLiftsOnlyItsOwn) {
  gateway(true);
  check_at(0s);
  commands::guardian_pause("upgrade");
  commands::guardian_pause("install gateway");  // an upgrade re-installs the service inside its pause
  commands::guardian_resume("install gateway");
  EXPECT_EQ(commands::guardian_state().paused, "upgrade");
  commands::guardian_resume("manual restart");  // never paused for this: changes nothing
  EXPECT_EQ(ok("guardian_status")["paused"], true);
  crash_at(15s);
  EXPECT_EQ(kickstarts(), 0);  // still paused by the upgrade

  commands::guardian_resume("upgrade");
  EXPECT_EQ(ok("guardian_status")["paused"], false);
  gateway(true);
  check_at(90s);
  crash_at(105s);
  EXPECT_EQ(kickstarts(), 1);
}

TEST_F(Guardian, StatusKeysAndTheControls) {
  auto st = ok("guardian_status");
  EXPECT_EQ(st.dump(), R"({"backendManaged":true,"paused":false,"manualHold":false,"giveUp":false,"autoRestartCount":0})");

  gateway(true);
  check_at(0s);
  m.root().write(fs::relative(m.err_log(), m.root().path()), "SyntaxError: Unexpected token\n");
  crash_at(15s);  // config error: give_up
  commands::guardian_mark_manual_stop();
  commands::guardian_pause("install gateway");
  EXPECT_EQ(ok("guardian_status").dump(),
            R"({"backendManaged":true,"paused":true,"manualHold":true,"giveUp":false,"autoRestartCount":0})");

  gateway(true);
  check_at(30s);  // paused: only the timer moves
  EXPECT_EQ(commands::guardian_state().running_since, t0_ + 30s);
  EXPECT_EQ(ok("reset_guardian"), nullptr);
  auto s = commands::guardian_state();
  EXPECT_TRUE(s.paused);
  EXPECT_EQ(s.running_since, t0_ + 30s);  // kept by a reset
  EXPECT_EQ(ok("guardian_status").dump(),
            R"({"backendManaged":true,"paused":true,"manualHold":false,"giveUp":false,"autoRestartCount":0})");
  EXPECT_TRUE(logged("用户手动重置了后端守护状态"));
}

TEST_F(Guardian, LogDirectoryIsMadeAndAnUnwritableLogChangesNothingElse) {
  fs::remove_all(m.openclaw_dir() / "logs");
  commands::guardian_pause("upgrade");
  EXPECT_TRUE(logged("后端守护已暂停: upgrade"));

  fs::remove_all(m.openclaw_dir() / "logs");
  m.root().write(fs::relative(m.openclaw_dir() / "logs", m.root().path()), "a file, not a directory");
  commands::guardian_resume("upgrade");
  commands::guardian_mark_manual_stop();
  EXPECT_FALSE(commands::guardian_state().paused);
  EXPECT_TRUE(commands::guardian_state().manual_hold);
}

// ---- the error-log scan -------------------------------------------------------------------------

class GuardianErrLog : public ServiceTest<Manager::None> {
 protected:
  std::optional<std::string> scan(const std::string& content) {
    m.root().write(fs::relative(m.err_log(), m.root().path()), content);
    return commands::check_gateway_err_log_for_config_error();
  }
};

TEST_F(GuardianErrLog, LastTenLinesOfTheLastTwoThousandBytes) {
  EXPECT_EQ(commands::check_gateway_err_log_for_config_error(), std::nullopt);  // no file
  const std::string filler(100, 'x');
  std::string eleven_back = "Cannot find module 'x'\n";
  for (int i = 0; i < 10; ++i) eleven_back += "ok\n";
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> found;
  } cases[] = {
      {"nothing", "all good\nstill good\n", std::nullopt},
      {"each pattern, any case", "x PERMISSION DENIED y\n", "x PERMISSION DENIED y"},
      {"the latest matching line wins", "EACCES one\nInvalid configuration two\nfine\n", "Invalid configuration two"},
      {"trimmed, carriage return gone", "\t invalid token here \r\n", "invalid token here"},
      {"an eleventh line from the end is not read", eleven_back, std::nullopt},
      {"no final line feed", "ok\nport already in use", "port already in use"},
      {"beyond the last 2000 bytes", "SyntaxError: far away\n" + std::string(2000, '\n'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.content), c.found) << c.name;

  // A cut inside a multi-byte character makes the tail unreadable: nothing found.
  const std::string tail = "\nEADDRINUSE\n";
  std::string cut = "\xE4\xBD\xA0" + std::string(1986, 'a') + tail;  // the cut falls after its first byte
  ASSERT_EQ(cut.size(), 2001u);
  EXPECT_EQ(scan(cut), std::nullopt);
  std::string whole = "\xE4\xBD\xA0" + std::string(1985, 'a') + tail;
  ASSERT_EQ(whole.size(), 2000u);
  EXPECT_EQ(scan(whole), "EADDRINUSE");
}

// ---- one real restart -------------------------------------------------------------------------------

class GuardianLive : public ServiceTest<Manager::None> {};

TEST_F(GuardianLive, RestartsAKilledGatewayProcess) {
  dispatch::AppHandle app;
  EXPECT_EQ(ok("start_service", kGateway), nullptr);  // directly: no service manager here
  ASSERT_EQ(m.gateway_pids().size(), 1u);
  const auto t0 = GuardianClock::now();
  commands::guardian_tick(app, t0);
  EXPECT_EQ(commands::guardian_state().last_running, true);

  ::kill(m.gateway_pids().front(), SIGKILL);
  ASSERT_TRUE(ServiceMachine::eventually([&] { return !platform::service_platform()->tcp_probe(m.port(), 200ms); }));
  commands::guardian_tick(app, t0 + 15s);
  EXPECT_EQ(m.gateway_pids().size(), 2u);
  EXPECT_TRUE(platform::service_platform()->tcp_probe(m.port(), 200ms));  // up when the check ended
  EXPECT_EQ(commands::guardian_state().auto_restart_count, 1u);
}

}  // namespace
