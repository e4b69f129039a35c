// `uninstall_openclaw` through the dispatcher: the fake npm (tests/fakes/npm) with a temporary
// global prefix, the fake launchctl as the service manager, fixed system places below a temporary
// TAVLIN_SYSROOT. Each case compares the recorded event sequence; every event also records whether
// the guardian was paused when it was sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "commands/gateway/guardian.hpp"
#include "commands/install/upgrade.hpp"
#include "commands/panel/addresses.hpp"
#include "commands/panel/sys_paths.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "platform/service_platform.hpp"
#include "tests/unit/install/install_env.hpp"
#include "tests/unit/install/job_events.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/program_child.hpp"

namespace {

namespace fs = std::filesystem;
using namespace install_testing;
using namespace std::chrono_literals;
using Seq = std::vector<std::string>;
using Final = std::pair<std::string, std::string>;

// Names under .test are reserved for testing. The fake npm records its arguments, so this address
// shows up in the calls that npm_line() describes.
constexpr const char* kMirror = "https://npm.mirror-a.test/";
// Sent twice at the end of a job, as the last log line and as the payload of the final event.
constexpr const char* kKept = "✅ OpenClaw 已卸载（配置文件保留在 ~/.openclaw/）";
constexpr const char* kFull = "✅ OpenClaw 已完全卸载（包括配置文件）";

std::string slurp(const fs::path& p) {
  std::error_code ec;
  return core::read_file(p, ec).value_or("<missing>");
}

// Reads a log with one JSON object per line and joins each "argv" with blanks: ["uninstall", "-g",
// "openclaw"] becomes "uninstall -g openclaw". A log that does not exist gives an empty list, so a
// program that was not run at all can be checked the same way.
Seq calls_in(const fs::path& log) {
  Seq out;
  std::error_code ec;
  const std::string text = core::read_file(log, ec).value_or("");
  for (auto line : core::split_lines(text)) {
    if (line.empty()) continue;
    const json call = json::parse(line);
    std::string joined;
    for (const auto& a : call.at("argv")) joined += (joined.empty() ? "" : " ") + a.get<std::string>();
    out.push_back(joined);
  }
  return out;
}

// Runs the job on a machine made of fakes and records two parallel lists: the events in events_
// and, for each of them, whether the guardian was paused. run_job() pairs the two by position, so
// both have to be emptied together between cases.
class Uninstall : public testing_support::CommandTest<> {
 public:
  void SetUp() override {
    for (const char* dir : {"/usr/bin", "/bin"}) {
      if (fs::exists(fs::path(dir) / "openclaw")) GTEST_SKIP() << dir << "/openclaw is installed on this machine";
    }
    use_fake_npm_machine(bin(), prefix(), tmp_.path());
    ::setenv("TAVLIN_NPM_DEFAULT_REGISTRY_URL", kMirror, 1);
    // Has to come after the variable is set, since it makes the code under test take the registry
    // address from it.
    commands::reload_outside_addresses_for_tests();
    commands::reset_enhanced_path_for_tests();
    platform::set_service_platform_for_tests(nullptr);
    paused_sink_ = core::add_event_sink([p = paused_](const std::string& name, const ordered_json&) {
      // Other events are left out so that the entries here line up one to one with the job's
      // events.
      if (name.rfind("upgrade-", 0) != 0) return;
      // The state is read before the lock is taken, so this mutex is not held while guardian code
      // runs.
      const bool paused = commands::guardian_state().paused.has_value();
      std::lock_guard lock(p->mu);
      p->seen.push_back(paused);
    });
  }
  void TearDown() override {
    core::remove_event_sink(paused_sink_);
    // The environment is put back before the directory caches are reset, so that directories
    // looked up later follow the machine's own variables.
    saved_.restore();
    reset_install_job_state();
    commands::reset_dir_caches_for_tests();
  }

  fs::path bin() const { return tmp_.path() / "bin"; }
  fs::path prefix() const { return tmp_.path() / "prefix"; }
  fs::path opt_openclaw() const { return env_.sys(commands::sys::kOptOpenclaw); }

  // An edition installed in the prefix as npm would have left it.
  void preinstall(const std::string& spec) {
    // Goes through the same fake npm as the job, so an edition is laid out in the prefix just as
    // the job's own npm calls expect it.
    core::ProcessRequest p;
    p.program = (bin() / "npm").string();
    p.args = {"install", "-g", spec};
    // Keeps this call out of npm.calls, which should list the runs made by the job and nothing
    // else.
    p.env.erase("FAKE_NPM_LOG");
    p.timeout = 30s;
    ASSERT_TRUE(core::run_process(p).success());
  }

  // Runs the job and returns its events as "log:…", "progress:…", "done:…", "error:…", checking
  // that there is exactly one final event, that the guardian was paused for everything before it
  // and not for it, and that the job leaves the guardian unpaused and in manual hold.
  Seq run_job(bool clean_config) {
    // The command answers at once and the work goes on in the background, so the reply says
    // nothing about the outcome; that comes with the final event.
    EXPECT_EQ(ok_async("uninstall_openclaw", {{"cleanConfig", clean_config}}), "任务已启动");
    events_.wait_final();
    // Leaves time for a second final event to arrive, which the count below would then catch.
    std::this_thread::sleep_for(50ms);
    Seq out;
    for (const auto& [name, payload] : events_.all()) {
      // Cuts off "upgrade-", so a log event with the text "x" becomes "log:x" and a progress event
      // of 20 becomes "progress:20".
      const std::string kind = name.substr(std::string("upgrade-").size());
      out.push_back((kind == "progress" ? "progress" : kind) + ":" +
                    (payload.is_string() ? payload.get<std::string>() : payload.dump()));
    }
    EXPECT_EQ(events_.finals(), 1);
    {
      std::lock_guard lock(paused_->mu);
      const auto& seen = paused_->seen;
      EXPECT_EQ(seen.size(), out.size());
      // The right-hand side is true for each position but the last: for three events the expected
      // values are true, true, false.
      for (size_t i = 0; i < seen.size() && i < out.size(); ++i) EXPECT_EQ(seen[i], i + 1 != seen.size()) << out[i];
    }
    const auto g = commands::guardian_state();
    EXPECT_FALSE(g.paused.has_value());
    EXPECT_TRUE(g.manual_hold);
    return out;
  }
  // The next case of a table starts from a clean record and a fresh guardian.
  void forget_events() {
    events_.clear();
    {
      // The sink may still be called from another thread, so the list is cleared under its lock.
      std::lock_guard lock(paused_->mu);
      paused_->seen.clear();
    }
    // Without this the manual hold left by the previous job would satisfy the next case's check,
    // whether or not its own job set it.
    commands::reset_guardian_state_for_tests();
  }
  Seq npm_calls() const { return calls_in(tmp_.path() / "npm.calls"); }
  // launchctl addresses a user's service as gui/<uid>/<label>; for uid 501 this gives "bootout
  // gui/501/ai.openclaw.gateway".
  static std::string bootout() { return "bootout gui/" + std::to_string(::getuid()) + "/ai.openclaw.gateway"; }
  static std::string npm_line(const std::string& package) { return std::string("--registry ") + kMirror + " uninstall -g " + package; }

  InstallEnv env_;
  testing_support::TempDir tmp_;
  JobEvents events_;
  // Constructed before SetUp changes the environment, so it holds the machine's own values. A
  // variable that a new test sets directly has to be added here, or its value stays for the tests
  // that follow.
  testing_support::SavedEnv saved_{"PATH", "NPM_CONFIG_PREFIX", "FAKE_NPM_LOG", "FAKE_NPM_SCENARIO",
                                   "FAKE_NPM_STDERR_LINES", "FAKE_NPM_STDOUT_LINES", "FAKE_NPM_SLEEP", "FAKE_NPM_FAIL",
                                   "FAKE_NPM_FAIL_HOW", "FAKE_LAUNCHCTL_LOG", "FAKE_LAUNCHCTL_SCENARIO",
                                   "TAVLIN_NPM_DEFAULT_REGISTRY_URL", "FAKE_NPM_STDIN_LOG"};

 private:
  // Whether the guardian was paused as each event was sent; shared with the sink, which may be
  // called once more after it is removed.
  struct Paused {
    std::mutex mu;
    std::vector<bool> seen;
  };
  std::shared_ptr<Paused> paused_ = std::make_shared<Paused>();
  int paused_sink_ = 0;
};

// The edition found on the machine decides which package is uninstalled first; the first run is
// announced by its command line and the second by a cleaning line between 60 and 80. Standalone
// folders are treated as the Chinese edition and are removed before npm starts.
TEST_F(Uninstall, RemovesTheInstalledEditionFirstAndTheOtherSecond) {
  struct Case {
    const char* name;
    std::function<void(Uninstall&)> setup;
    std::string first, second;
    std::vector<fs::path> standalone;  // folders that must be reported and removed
  };
  const std::string official = "openclaw", chinese = "@ostrevane/marbrelin";
  const Case cases[] = {
      {"chinese npm package", [](Uninstall& t) { t.preinstall("@ostrevane/marbrelin@2026.4.12-zh.1"); }, chinese,
       official, {}},
      {"official npm package", [](Uninstall& t) { t.preinstall("openclaw@2026.4.12"); }, official, chinese, {}},
      {"nothing found", nullptr, official, official, {}},
      {"standalone folders",
       [](Uninstall& t) {
         t.env_.fake_program(t.env_.home() / ".openclaw-bin/openclaw");
         // The folder lies below the sandbox's system root and holds no program, only a subfolder,
         // yet it must still be reported and removed.
         fs::create_directories(t.opt_openclaw() / "lib");
       },
       chinese, official, {env_.home() / ".openclaw-bin", opt_openclaw()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) c.setup(*this);
    const Seq got = run_job(false);

    // The order of this list is the rule under test: the service is stopped first, the standalone
    // folders go next, and the packages follow.
    Seq want{"log:正在停止 Gateway...", "log:正在卸载 Gateway 服务..."};
    for (const auto& d : c.standalone) want.push_back("log:正在清理 standalone 安装目录: " + d.string());
    for (const std::string& e : {"log:$ npm uninstall -g " + c.first, std::string("progress:20"), std::string("progress:60"),
                                "log:清理 " + c.second + "...", std::string("progress:80"), std::string("progress:100"),
                                std::string("log:") + kKept, std::string("done:") + kKept}) {
      want.push_back(e);
    }
    EXPECT_EQ(got, want);
    // The second run is recorded like the first, although its output is not shown in the events.
    EXPECT_EQ(npm_calls(), Seq({npm_line(c.first), npm_line(c.second)}));
    EXPECT_EQ(calls_in(tmp_.path() / "launchctl.calls"), Seq({bootout()}));
    for (const auto& d : c.standalone) EXPECT_FALSE(fs::exists(d)) << d;
    // symlink_status also sees a dangling link, which fs::exists on the path alone would report as
    // absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix() / "bin/openclaw")));
    EXPECT_FALSE(fs::exists(prefix() / "lib/node_modules" / c.first));
    EXPECT_TRUE(fs::exists(env_.openclaw_dir())) << "the configuration stays without cleanConfig";

    // The next case starts from a clean record.
    fs::remove(tmp_.path() / "npm.calls");
    // Both logs are checked as a whole, so calls left from this case would count against the next.
    fs::remove(tmp_.path() / "launchctl.calls");
    forget_events();
  }
}

// The fake npm prints three lines on stderr and two on stdout in each run. The job runs it twice,
// so finding "fake stdout" 2 times and not 4 shows that only the first run's output is passed on.
TEST_F(Uninstall, ShowsNpmOutputLiveBetweenTwentyAndSixty) {
  ::setenv("FAKE_NPM_STDERR_LINES", "3", 1);
  ::setenv("FAKE_NPM_STDOUT_LINES", "2", 1);
  const Seq got = run_job(false);
  const auto at20 = std::find(got.begin(), got.end(), "progress:20");
  const auto at60 = std::find(got.begin(), got.end(), "progress:60");
  // Also guards the range below: if the 20 event were missing, at20 would be the end and the
  // comparison would fail before the range is used.
  ASSERT_LT(at20, at60);
  // Both streams, each in its own order; the two may interleave.
  EXPECT_THAT(Seq(at20 + 1, at60),
              testing::UnorderedElementsAre("log:npm verb fake stderr 1", "log:npm verb fake stderr 2",
                                            "log:npm verb fake stderr 3", "log:fake stdout 1", "log:fake stdout 2"));
  // The quiet run's output is not shown.
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& e) { return e.find("fake stdout") != e.npos; }), 2);
}

// The job stops at the first npm run, but steps done before it are not undone. A process killed by
// a signal has no exit code, hence "unknown" in the second case.
TEST_F(Uninstall, AFailingFirstRunEndsTheJobAndLeavesTheRestAlone) {
  struct Case {
    const char* how;
    const char* error;
  };
  for (const Case& c : {Case{"exit", "卸载失败，exit code: 1"}, Case{"kill", "卸载失败，exit code: unknown"}}) {
    SCOPED_TRACE(c.how);
    JobEvents events;
    ::unsetenv("FAKE_NPM_FAIL");
    // The forced failure has to be off here, because this install uses the same fake npm and the
    // first round leaves the failure switched on.
    preinstall("openclaw@2026.4.12");
    env_.fake_program(env_.home() / ".openclaw-bin/openclaw");
    env_.write(env_.openclaw_dir() / "openclaw.json", "{}");
    ::setenv("FAKE_NPM_FAIL", "all", 1);
    ::setenv("FAKE_NPM_FAIL_HOW", c.how, 1);
    fs::remove(tmp_.path() / "npm.calls");

    // Asks for the configuration to be deleted as well, so that its survival shows that the
    // failure stopped that step.
    EXPECT_EQ(ok_async("uninstall_openclaw", {{"cleanConfig", true}}), "任务已启动");
    EXPECT_EQ(events.wait_final(), Final("upgrade-error", c.error));
    // 60 marks the end of the first npm run, so it is sent even when that run failed; 80 and 100
    // are not reached.
    EXPECT_THAT(events.progress(), testing::ElementsAre(20, 60));
    EXPECT_EQ(npm_calls().size(), 1u) << "the second package is left alone";
    EXPECT_TRUE(fs::exists(env_.openclaw_dir() / "openclaw.json")) << "the configuration is left alone";
    EXPECT_FALSE(fs::exists(env_.home() / ".openclaw-bin")) << "standalone folders already removed stay removed";
    const auto g = commands::guardian_state();
    EXPECT_FALSE(g.paused.has_value());
    EXPECT_TRUE(g.manual_hold);
    commands::reset_guardian_state_for_tests();
  }
}

// The address is checked before npm is started, so no call is recorded. The guardian must still be
// released from its pause and put in manual hold, just as after a job that ran to its end.
TEST_F(Uninstall, AnUnusableRegistryEndsTheJobWithItsText) {
  env_.registry("file:///etc");
  EXPECT_EQ(ok_async("uninstall_openclaw", {{"cleanConfig", false}}), "任务已启动");
  EXPECT_EQ(events_.wait_final(), Final("upgrade-error", "npm 源地址无效: file:///etc"));
  EXPECT_TRUE(npm_calls().empty());
  EXPECT_TRUE(commands::guardian_state().manual_hold);
  EXPECT_FALSE(commands::guardian_state().paused.has_value());
}

TEST_F(Uninstall, CleanConfigDeletesTheOpenClawDirectoryButNothingItLinksTo) {
  const fs::path outside = tmp_.path() / "outside";
  env_.write(outside / "keep.txt", "mine");
  env_.write(env_.openclaw_dir() / "openclaw.json", "{}");
  env_.write(env_.openclaw_dir() / "agents/main/agent/models.json", "{}");
  // A link inside the directory must be removed as a link. Following it would delete keep.txt,
  // which lies outside.
  env_.link(env_.openclaw_dir() / "workspace", outside);

  const Seq got = run_job(true);
  // Starts at 80, because the earlier steps are covered by other tests and deleting the directory
  // comes after both npm runs.
  const Seq tail(std::find(got.begin(), got.end(), "progress:80"), got.end());
  EXPECT_EQ(tail, Seq({"progress:80", "log:清理配置目录: " + env_.openclaw_dir().string(), "progress:100",
                       std::string("log:") + kFull, std::string("done:") + kFull}));
  // Only the guardian's log, written when its pause is lifted at the very end, is there again.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(env_.openclaw_dir())) {
    left.push_back(fs::relative(e.path(), env_.openclaw_dir()).string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, Seq({"logs", "logs/guardian.log"}));
  EXPECT_EQ(slurp(outside / "keep.txt"), "mine");
}

TEST_F(Uninstall, CleanConfigWithoutAnOpenClawDirectorySaysNothingOfIt) {
  // A home below which nothing can be made, so that not even the guardian's log brings the
  // OpenClaw directory back while the job runs.
  const fs::path home = env_.write(tmp_.path() / "home-file", "");
  testing_support::ScopedEnv home_env("HOME", home.string());
  testing_support::ScopedEnv dir_env("OPENCLAW_DIR", (home / ".openclaw").string());
  // The directories have to be worked out again from the two variables set above, or the job would
  // go on using the sandbox's home.
  commands::reset_dir_caches_for_tests();
  commands::reset_enhanced_path_for_tests();
  const Seq got = run_job(true);
  const Seq tail(std::find(got.begin(), got.end(), "progress:80"), got.end());
  EXPECT_EQ(tail, Seq({"progress:80", "progress:100", std::string("log:") + kFull, std::string("done:") + kFull}));
  commands::reset_dir_caches_for_tests();
}

// A refused deletion does not fail the job: it logs a warning with the reason and still ends with
// progress 100 and the message for a full uninstall. The spelling "x/.." shows that the path is
// resolved before it is compared with the home folder.
TEST_F(Uninstall, CleanConfigNeverDeletesTheHomeFolderItsAncestorsOrALinkedFolder) {
  struct Case {
    const char* name;
    std::function<fs::path(Uninstall&)> dir;  // what the OpenClaw directory is made to be
    const char* why;
  };
  const Case cases[] = {
      {"the home folder", [](Uninstall& t) { return t.env_.home(); }, "拒绝删除根目录、主目录或其上级目录: "},
      {"an ancestor of the home folder", [](Uninstall& t) { return t.env_.home().parent_path(); },
       "拒绝删除根目录、主目录或其上级目录: "},
      {"the home folder, spelled with a trailing ..", [](Uninstall& t) { return t.env_.home() / "x/.."; },
       "拒绝删除根目录、主目录或其上级目录: "},
      {"a link to a folder", [](Uninstall& t) { return t.env_.link(t.tmp_.path() / "linked", t.tmp_.path() / "real"); },
       "拒绝跟随符号链接: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.write(env_.home() / "notes.txt", "keep");
    env_.write(tmp_.path() / "real/openclaw.json", "{}");
    // Makes "x/.." a path that really resolves to the home folder; without "x" it would name
    // nothing.
    fs::create_directories(env_.home() / "x");
    const fs::path dir = c.dir(*this);
    // The page-writable setting that moves the OpenClaw directory.
    env_.settings({{"openclawDir", dir.string()}});
    commands::reset_dir_caches_for_tests();
    // Makes sure that the setting took effect. Otherwise the job would delete the default
    // directory and the case would say nothing about the refusal.
    ASSERT_EQ(commands::openclaw_dir(), dir);

    const Seq got = run_job(true);
    const Seq tail(std::find(got.begin(), got.end(), "progress:80"), got.end());
    EXPECT_EQ(tail, Seq({"progress:80", "log:清理配置目录: " + dir.string(),
                         "log:⚠️ 清理配置目录失败: " + std::string(c.why) + dir.string() + "（可能有文件被占用）",
                         "progress:100", std::string("log:") + kFull, std::string("done:") + kFull}));
    EXPECT_EQ(slurp(env_.home() / "notes.txt"), "keep");
    EXPECT_EQ(slurp(tmp_.path() / "real/openclaw.json"), "{}");

    forget_events();
  }
}

// The one-second sleep in the fake npm keeps the first job busy while the second request comes in.
// The refusal is given in the reply itself, so it must not add a final event of its own.
TEST_F(Uninstall, ASecondJobIsRefusedWhileOneRuns) {
  ::setenv("FAKE_NPM_SLEEP", "1", 1);
  EXPECT_EQ(ok_async("uninstall_openclaw", {{"cleanConfig", false}}), "任务已启动");
  EXPECT_EQ(error_async("uninstall_openclaw", {{"cleanConfig", false}}), "已有安装/卸载任务正在进行");
  EXPECT_EQ(events_.wait_final().first, "upgrade-done");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(events_.finals(), 1);
}

// The command-line door replies "任务已启动" at once; it must not end the process (and with it the
// job) before the job's final event.
TEST_F(Uninstall, TheCommandLineDoorPrintsTheWholeJobBeforeItsReply) {
  preinstall("openclaw@2026.4.12");
  // Runs the program as a separate process whose events arrive as JSON lines on its output. The
  // npm delay makes the job last well beyond the moment at which the command has its reply ready.
  testing_support::ProgramChild child({"--invoke", "uninstall_openclaw", R"({"cleanConfig":false})"},
                                      {"FAKE_NPM_SLEEP=1"});
  const auto lines = child.read_lines();
  EXPECT_EQ(child.wait(), 0);
  // Two lines are needed before lines.size() - 2 can be used as an index.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), R"({"event":"upgrade-log","payload":"正在停止 Gateway..."})");
  EXPECT_EQ(lines[lines.size() - 2], std::string(R"({"event":"upgrade-done","payload":")") + kKept + "\"}");
  EXPECT_EQ(lines.back(), R"({"ok":true,"value":"任务已启动"})");
  EXPECT_EQ(npm_calls(), Seq({npm_line("openclaw"), npm_line("@ostrevane/marbrelin")}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(prefix() / "bin/openclaw")));
}

// A missing value and the text "yes" are both refused instead of being read as false or true,
// since the flag decides whether the user's configuration is deleted.
TEST_F(Uninstall, CleanConfigMustBeABoolean) {
  EXPECT_FALSE(call_async("uninstall_openclaw", json::object()).ok);
  EXPECT_FALSE(call_async("uninstall_openclaw", {{"cleanConfig", "yes"}}).ok);
  // Gives a job started by mistake time to send its first event, so that an empty record means
  // something.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(events_.all().empty());
}

}  // namespace
