// The OpenClaw install and upgrade job through `upgrade_openclaw`: the fake npm (tests/fakes/npm)
// in a temporary global prefix, the fake launchctl for the service manager, the real Git with a
// temporary global configuration, fixed system places below a temporary TAVLIN_SYSROOT. Each case
// compares the whole recorded event sequence (log lines, progress, one final event); every event
// also records whether the guardian was paused when it was sent. The machine's real npm runs
// against a loopback registry at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <tuple>

#include "commands/gateway/guardian.hpp"
#include "commands/install/job.hpp"
#include "commands/install/standalone.hpp"
#include "commands/install/upgrade.hpp"
#include "commands/panel/addresses.hpp"
#include "core/events.hpp"
#include "core/utf8.hpp"
#include "platform/service_platform.hpp"
#include "tests/unit/install/archive_server.hpp"
#include "tests/unit/install/install_env.hpp"
#include "tests/unit/install/npm_registry.hpp"
#include "tests/unit/support/command_test.hpp"

namespace {

using namespace install_testing;
using namespace std::chrono_literals;
using Seq = std::vector<std::string>;

const std::string kCleanupLine = "log:清理可能残留的 npm 安装 (openclaw, @ostrevane/marbrelin)...";
constexpr const char* kMirror = "https://npm.mirror-a.test/";
constexpr const char* kPublic = "https://public.registry.test/";
constexpr const char* kOther = "https://registry.elsewhere.test/";

std::string slurp(const fs::path& p) {
  std::error_code ec;
  return core::read_file(p, ec).value_or("");
}

std::vector<std::string> lines_in(const fs::path& p) {
  std::vector<std::string> out;
  const std::string text = slurp(p);
  for (auto line : core::split_lines(text)) {
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

struct Event {
  std::string text;   // "log:<line>", "progress:<n>", "done:<text>" or "error:<text>"
  bool paused;        // the guardian's pause at the moment the event was sent
};

class Upgrade : public testing_support::CommandTest<> {
 public:  // the case tables below arrange the machine through the fixture
  void SetUp() override {
    use_fake_npm_machine(bin(), prefix(), tmp_.path());
    ::setenv("FAKE_NPM_LOG_ENV", "PATH GIT_TERMINAL_PROMPT GIT_CONFIG_COUNT", 1);
    ::setenv("FAKE_NPM_STDIN_LOG", (tmp_.path() / "npm.stdin").c_str(), 1);
    for (const char* name : {"FAKE_SYSTEMCTL_SCENARIO", "FAKE_SYSTEMCTL_LOG", "SHELL"}) ::unsetenv(name);
    ::setenv("GIT_CONFIG_GLOBAL", (tmp_.path() / "gitconfig").c_str(), 1);
    ::setenv("TAVLIN_NPM_DEFAULT_REGISTRY_URL", kMirror, 1);
    ::setenv("TAVLIN_NPM_PUBLIC_REGISTRY_URL", kPublic, 1);
    ::setenv("TAVLIN_NPM_MIRROR_MARKERS", "mirror-a.test, mirror-b.test", 1);
    ::setenv("TAVLIN_STANDALONE_BASE", ("http://127.0.0.1:" + std::to_string(closed_port()) + "/pavendrel").c_str(), 1);
    commands::reload_outside_addresses_for_tests();
    commands::reset_enhanced_path_for_tests();
    platform::set_service_platform_for_tests(nullptr);
    sink_ = core::add_event_sink([this](const std::string& name, const ordered_json& payload) { record(name, payload); });
  }

  void TearDown() override {
    commands::wait_for_npm_cleanups_for_tests();
    core::remove_event_sink(sink_);
    saved_.restore();
    reset_install_job_state();
  }

  fs::path bin() const { return tmp_.path() / "bin"; }
  fs::path prefix() const { return tmp_.path() / "prefix"; }
  fs::path prefix_bin() const { return prefix() / "bin/openclaw"; }
  fs::path usr_local_bin() const { return env_.sys("/usr/local/bin"); }

  void record(const std::string& name, const ordered_json& payload) {
    std::string text;
    if (name == "upgrade-log") {
      text = "log:" + payload.get<std::string>();
    } else if (name == "upgrade-progress") {
      text = "progress:" + std::to_string(payload.get<int>());
    } else if (name == "upgrade-done") {
      text = "done:" + payload.get<std::string>();
    } else if (name == "upgrade-error") {
      text = "error:" + payload.get<std::string>();
    } else {
      return;
    }
    const bool paused = commands::guardian_state().paused.has_value();
    std::lock_guard lock(mu_);
    events_.push_back({std::move(text), paused});
    cv_.notify_all();
  }

  Seq texts() {
    std::lock_guard lock(mu_);
    Seq out;
    for (const auto& e : events_) out.push_back(e.text);
    return out;
  }
  bool finished_locked() const {
    for (const auto& e : events_) {
      if (e.text.rfind("done:", 0) == 0 || e.text.rfind("error:", 0) == 0) return true;
    }
    return false;
  }
  void wait_for(const std::function<bool()>& ready) {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 60s, ready)) << "events so far: " << ::testing::PrintToString(events_texts_locked());
  }
  Seq events_texts_locked() const {
    Seq out;
    for (const auto& e : events_) out.push_back(e.text);
    return out;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

  // Starts the job and waits for its final event; the events of the whole run, in order.
  Seq run_job(const json& args) {
    EXPECT_EQ(ok_async("upgrade_openclaw", args), "任务已启动");
    wait_for([this] { return finished_locked(); });
    // Nothing but a clean-up line may follow the final event.
    std::this_thread::sleep_for(50ms);
    Seq all = texts();
    std::lock_guard lock(mu_);
    size_t finals = 0;
    for (size_t i = 0; i < events_.size(); ++i) {
      const bool final = events_[i].text.rfind("done:", 0) == 0 || events_[i].text.rfind("error:", 0) == 0;
      finals += final;
      if (events_[i].text == kCleanupLine) continue;  // from the detached clean-up, at any time
      // The guardian is paused for everything before the final event, and no longer after it.
      if (finals == 0) {
        EXPECT_TRUE(events_[i].paused) << events_[i].text;
      }
      if (final) {
        EXPECT_FALSE(events_[i].paused) << events_[i].text;
      }
    }
    EXPECT_EQ(finals, 1u);
    EXPECT_FALSE(commands::guardian_state().paused);
    return all;
  }

  // The npm calls' argument vectors, joined with blanks.
  Seq npm_calls() const { return calls_in(tmp_.path() / "npm.calls"); }
  Seq launchctl_calls() const { return calls_in(tmp_.path() / "launchctl.calls"); }
  static Seq calls_in(const fs::path& log) {
    Seq out;
    for (const auto& line : lines_in(log)) {
      const json call = json::parse(line);
      std::string joined;
      for (const auto& a : call.at("argv")) joined += (joined.empty() ? "" : " ") + a.get<std::string>();
      out.push_back(joined);
    }
    return out;
  }
  // An edition already installed in the prefix, as npm would have left it.
  void preinstall(const std::string& spec) {
    core::ProcessRequest p;
    p.program = (bin() / "npm").string();
    p.args = {"install", "-g", spec};
    p.env.erase("FAKE_NPM_LOG");
    p.env.erase("FAKE_NPM_STDIN_LOG");
    p.timeout = 30s;
    ASSERT_TRUE(core::run_process(p).success());
  }

  static std::string install_line(const std::string& configured, const std::string& spec, const std::string& chosen) {
    return "--registry " + configured + " install -g " + spec + " --force --registry " + chosen + " --verbose";
  }
  static std::string bootout() { return "bootout gui/" + std::to_string(::getuid()) + "/ai.openclaw.gateway"; }

  // The events of the npm path up to the first run's start.
  static Seq npm_start(const std::string& spec, std::optional<std::string> recommended) {
    Seq s;
    if (recommended) s.push_back("log:Tavlin 2.1.0-ce.1 默认绑定 OpenClaw 稳定版: " + *recommended);
    s.insert(s.end(), {"log:Git HTTPS 规则已就绪 (6/6)", "log:正在停止 Gateway 并清理旧文件...",
                       "log:$ npm install -g " + spec + " --force", "progress:10"});
    return s;
  }
  static void append(Seq& to, const Seq& more) { to.insert(to.end(), more.begin(), more.end()); }

  InstallEnv env_;
  testing_support::TempDir tmp_;
  testing_support::SavedEnv saved_{"PATH", "NPM_CONFIG_PREFIX", "FAKE_NPM_LOG", "FAKE_NPM_LOG_ENV", "FAKE_NPM_STDIN_LOG",
                                   "FAKE_NPM_SCENARIO", "FAKE_NPM_STDERR_LINES", "FAKE_NPM_STDOUT_LINES",
                                   "FAKE_NPM_SLEEP", "FAKE_NPM_FAIL", "FAKE_NPM_FAIL_HOW", "FAKE_LAUNCHCTL_LOG",
                                   "FAKE_LAUNCHCTL_SCENARIO", "FAKE_SYSTEMCTL_SCENARIO", "FAKE_SYSTEMCTL_LOG", "SHELL",
                                   "GIT_CONFIG_GLOBAL", "TAVLIN_NPM_DEFAULT_REGISTRY_URL",
                                   "TAVLIN_NPM_PUBLIC_REGISTRY_URL", "TAVLIN_NPM_MIRROR_MARKERS",
                                   "TAVLIN_STANDALONE_BASE", "TAVLIN_RELEASE_DOWNLOAD_BASE", "npm_config_cache", "npm_config_update_notifier",
                                   "npm_config_fund", "npm_config_audit", "npm_config_fetch_retries"};

 private:
  int sink_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// ---- the npm path, edge case by edge case ----------------------------------------------------

TEST_F(Upgrade, OfficialFirstInstallUsesNpmEvenForAnArchiveMethodAndReinstallsTheService) {
  fs::create_directories(usr_local_bin());
  const Seq got = run_job({{"source", "official"}, {"version", nullptr}, {"method", "standalone-r2"}});

  Seq want = npm_start("openclaw@2026.4.12", "2026.4.12");
  append(want, {"progress:80", "progress:100", "log:正在重装 Gateway 服务（更新启动路径）...", "log:Gateway 服务已重装",
                "log:正在配置终端 PATH...",
                "log:✅ 已创建 symlink: " + (usr_local_bin() / "openclaw").string() + " → " + prefix_bin().string(),
                "log:✅ 安装完成，当前版本: 2026.4.12", "done:✅ 安装完成，当前版本: 2026.4.12"});
  EXPECT_EQ(got, want);

  // One install run, on the configured registry twice (npm takes the last); nothing uninstalled.
  EXPECT_EQ(npm_calls(), Seq({install_line(kMirror, "openclaw@2026.4.12", kMirror)}));
  const json call = json::parse(lines_in(tmp_.path() / "npm.calls").at(0));
  EXPECT_EQ(call["env"]["PATH"], commands::enhanced_path());
  EXPECT_EQ(call["env"]["GIT_TERMINAL_PROMPT"], "0");
  EXPECT_EQ(call["env"]["GIT_CONFIG_COUNT"], "6");
  EXPECT_EQ(lines_in(tmp_.path() / "npm.stdin"), Seq({"/dev/null"}));
  // Unloaded before the install and again before the service is written anew.
  EXPECT_EQ(launchctl_calls(), Seq({bootout(), bootout()}));
  EXPECT_EQ(fs::read_symlink(usr_local_bin() / "openclaw"), prefix_bin());
  EXPECT_TRUE(fs::exists(env_.home() / "Library/LaunchAgents/ai.openclaw.gateway.plist"));
}

TEST_F(Upgrade, ChineseAutoFallsBackToNpmWhenTheArchiveFails) {
  const Seq got = run_job({{"source", "chinese"}, {"version", nullptr}, {"method", "auto"}});

  // Whatever the archive step logged, the fall-back follows it: its line, 5, then the npm path.
  auto fallback = std::find_if(got.begin(), got.end(), [](const std::string& e) {
    return e.rfind("log:standalone 不可用（", 0) == 0 && e.ends_with("），降级到 npm 安装...");
  });
  ASSERT_NE(fallback, got.end()) << ::testing::PrintToString(got);
  const Seq tail(fallback + 1, got.end());
  Seq want{"progress:5"};
  append(want, npm_start("@ostrevane/marbrelin@2026.4.12-zh.1", "2026.4.12-zh.1"));
  // Nothing was installed, which reads as the official edition's package: it is removed.
  append(want, {"progress:80", "progress:100", "log:清理旧版本 (openclaw)...", "log:正在重装 Gateway 服务（更新启动路径）...",
                "log:Gateway 服务已重装", "log:正在配置终端 PATH...",
                "log:✅ 已创建 symlink: " + (env_.home() / ".local/bin/openclaw").string() + " → " + prefix_bin().string(),
                "log:✅ 安装完成，当前版本: 2026.4.12-zh.1", "done:✅ 安装完成，当前版本: 2026.4.12-zh.1"});
  EXPECT_EQ(tail, want);
  EXPECT_EQ(npm_calls(), Seq({install_line(kMirror, "@ostrevane/marbrelin@2026.4.12-zh.1", kMirror),
                              "--registry " + std::string(kMirror) + " uninstall -g openclaw"}));
}

// ---- the archive path ------------------------------------------------------------------------

class UpgradeArchive : public Upgrade {
 public:
  static constexpr const char* kZh = "2026.4.12-zh.2";
  void SetUp() override {
    Upgrade::SetUp();
    ::setenv("TAVLIN_STANDALONE_BASE", server_.base().c_str(), 1);
    ::setenv("TAVLIN_RELEASE_DOWNLOAD_BASE", server_.url("").c_str(), 1);
    commands::reload_outside_addresses_for_tests();
    commands::set_standalone_retry_waits_for_tests(commands::StandaloneRetryWaits{5ms, 5ms});
  }
  void TearDown() override {
    commands::set_standalone_retry_waits_for_tests(std::nullopt);
    Upgrade::TearDown();
  }
  // Publishes the archive below `dir` of the server and a manifest naming it with its digest.
  void publish(const std::string& dir) {
    const std::string bytes = make_targz({install_testing::dir("openclaw/"),
                                          file("openclaw/openclaw", "#!/bin/sh\necho standalone\n", 0755)});
    server_.archive(dir + "/openclaw-" + kZh + "-" + std::string(commands::standalone_platform_word()) + ".tar.gz",
                    bytes);
    server_.manifest({{"version", kZh}, {"sha256", sha256_hex(bytes)}});
  }
  // The job's events after the archive step's own (which end with its install folder line).
  static Seq after_archive(const Seq& got) {
    Seq tail;
    auto last = std::find_if(got.rbegin(), got.rend(), [](const std::string& e) { return e.rfind("log:安装目录: ", 0) == 0; });
    if (last == got.rend()) return {"no install folder line in " + ::testing::PrintToString(got)};
    for (auto it = last.base(); it != got.end(); ++it) {
      if (*it != kCleanupLine) tail.push_back(*it);
    }
    return tail;
  }

  ArchiveServer server_;
};

TEST_F(UpgradeArchive, InstalledArchiveLeavesOnlyTheDetachedNpmCleanUp) {
  for (const auto& [method, label, dir] :
       {std::tuple<std::string, std::string, std::string>{"standalone-r2", "CDN", std::string(ArchiveServer::kBasePath) + "/" + kZh},
        {"standalone-github", "GitHub", std::string("/ostrevane/pavendrel/releases/download/v") + kZh}}) {
    SCOPED_TRACE(method);
    clear_events();
    fs::remove(tmp_.path() / "npm.calls");
    publish(dir);
    const Seq got = run_job({{"source", "chinese"}, {"version", kZh}, {"method", method}});
    const std::string result = "✅ standalone (" + label + ") 安装完成，当前版本: " + kZh;
    EXPECT_EQ(after_archive(got), Seq({"progress:90", "progress:100", "log:" + result, "done:" + result}));
    commands::wait_for_npm_cleanups_for_tests();
    const Seq all = texts();
    EXPECT_EQ(std::count(all.begin(), all.end(), kCleanupLine), 1);
    EXPECT_EQ(npm_calls(), Seq({"--registry " + std::string(kMirror) + " uninstall -g openclaw @ostrevane/marbrelin"}));
  }
  // No service step and no terminal step on this path.
  EXPECT_TRUE(launchctl_calls().empty());
}

TEST_F(UpgradeArchive, FailedArchiveEndsAnArchiveOnlyMethod) {
  server_.manifest(json::object(), 404);
  const Seq got = run_job({{"source", "chinese"}, {"version", nullptr}, {"method", "standalone-r2"}});
  EXPECT_EQ(got.back(), "error:standalone 安装失败: standalone 清单不可用 (HTTP 404 Not Found)");
  EXPECT_TRUE(npm_calls().empty());
}

// How one failing or retried npm install ends, by registry and by what npm does.
struct NpmOutcomeCase {
  const char* name;
  const char* source;
  const char* configured;  // npm-registry.txt, or nullptr for the default mirror
  const char* fail;        // FAKE_NPM_FAIL
  const char* how;         // FAKE_NPM_FAIL_HOW
  const char* stderr_lines;
  Seq want_calls;  // last registries of the install runs
  Seq want_tail;   // the events from the first run's output on ("LINK": the link line to ~/.local/bin)
};

// Cases are shown by name in test listings, not as raw bytes.
void PrintTo(const NpmOutcomeCase& c, std::ostream* os) { *os << c.name; }

class UpgradeNpmOutcome : public Upgrade, public ::testing::WithParamInterface<NpmOutcomeCase> {};

TEST_P(UpgradeNpmOutcome, EventsAndRegistries) {
  const auto& c = GetParam();
  if (c.configured) env_.registry(c.configured);
  ::setenv("FAKE_NPM_FAIL", c.fail, 1);
  ::setenv("FAKE_NPM_FAIL_HOW", c.how, 1);
  ::setenv("FAKE_NPM_STDERR_LINES", c.stderr_lines, 1);
  const std::string package = std::string(c.source) == "chinese" ? "@ostrevane/marbrelin" : "openclaw";
  const std::string spec = package + "@1.2.3";
  const Seq got = run_job({{"source", c.source}, {"version", "1.2.3"}, {"method", "npm"}});

  Seq want = npm_start(spec, std::nullopt);
  append(want, c.want_tail);
  for (auto& e : want) {
    if (e == "LINK") {
      e = "log:✅ 已创建 symlink: " + (env_.home() / ".local/bin/openclaw").string() + " → " + prefix_bin().string();
    }
  }
  EXPECT_EQ(got, want);
  const std::string configured = c.configured ? c.configured : kMirror;
  Seq calls;
  for (const auto& chosen : c.want_calls) calls.push_back(install_line(configured, spec, chosen));
  EXPECT_EQ(npm_calls(), calls);
}

const std::string kE500Other = "npm error code E500 (fake failure for " + std::string(kOther) + ")";
const std::string kE500Public = "npm error code E500 (fake failure for " + std::string(kPublic) + ")";
const std::string kE500Mirror = "npm error code E500 (fake failure for " + std::string(kMirror) + ")";

INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeNpmOutcome,
    ::testing::Values(
        // The Chinese edition with a registry that is no mirror goes to the public one at once,
        // and its failure is final.
        NpmOutcomeCase{"ChineseNonMirrorGoesPublicWithoutRetry", "chinese", kOther, "public", "exit", "0",
                       {kPublic},
                       {"log:" + kE500Public, "progress:17", "progress:80", "progress:100",
                        "log:❌ 升级失败 (exit code: 1)", "error:升级失败，exit code: 1\n" + kE500Public}},
        // The official edition keeps a registry that is no mirror: no retry either.
        NpmOutcomeCase{"OfficialNonMirrorFailsOnce", "official", kOther, "all", "exit", "0",
                       {kOther},
                       {"log:" + kE500Other, "progress:17", "progress:80", "progress:100",
                        "log:❌ 升级失败 (exit code: 1)", "error:升级失败，exit code: 1\n" + kE500Other}},
        // On the mirror a failure is retried once on the public registry: an empty line, the
        // retry line, 100 then 15 then 22.
        NpmOutcomeCase{"MirrorFailureRetriedOnPublic", "official", nullptr, "mirror", "exit", "1",
                       {kMirror, kPublic},
                       {"log:npm verb fake stderr 1", "progress:17", "log:" + kE500Mirror, "progress:19", "progress:80",
                        "progress:100", "log:", "log:⚠️ 镜像源安装失败，自动切换到官方源重试...", "progress:15",
                        "log:npm verb fake stderr 1", "progress:22", "progress:80", "progress:100",
                        "log:✅ 官方源安装成功", "log:正在重装 Gateway 服务（更新启动路径）...",
                        "log:Gateway 服务已重装", "log:正在配置终端 PATH...", "LINK", "log:✅ 安装完成，当前版本: 1.2.3",
                        "done:✅ 安装完成，当前版本: 1.2.3"}},
        // Both fail: the retry's code and lines, no extra log line.
        NpmOutcomeCase{"MirrorAndPublicFail", "chinese", "https://npm.mirror-b.test/r", "both", "exit", "0",
                       {"https://npm.mirror-b.test/r", kPublic},
                       {"log:npm error code E500 (fake failure for https://npm.mirror-b.test/r)", "progress:17",
                        "progress:80", "progress:100", "log:", "log:⚠️ 镜像源安装失败，自动切换到官方源重试...",
                        "progress:15", "log:" + kE500Public, "progress:22", "progress:80", "progress:100",
                        "error:升级失败（镜像源和官方源均失败），exit code: 1\n" + kE500Public}},
        // Killed by a signal: no exit code.
        NpmOutcomeCase{"KilledBySignal", "official", kOther, "all", "kill", "0",
                       {kOther},
                       {"log:" + kE500Other, "progress:17", "progress:80", "progress:100",
                        "log:❌ 升级失败 (exit code: unknown)", "error:升级失败，exit code: unknown\n" + kE500Other}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Upgrade, ErrorTextCarriesTheLastFifteenStandardErrorLinesOnly) {
  env_.registry(kOther);
  ::setenv("FAKE_NPM_FAIL", "all", 1);
  ::setenv("FAKE_NPM_STDERR_LINES", "40", 1);
  ::setenv("FAKE_NPM_STDOUT_LINES", "5", 1);
  const Seq got = run_job({{"source", "official"}, {"version", "1.2.3"}, {"method", "npm"}});

  std::string tail;
  for (int i = 27; i <= 40; ++i) tail += "npm verb fake stderr " + std::to_string(i) + "\n";
  EXPECT_EQ(got.back(), "error:升级失败，exit code: 1\n" + tail + kE500Other);
  // Every line was shown; the bar moved by 2 for the first 30 standard-error lines only.
  Seq progress;
  int stdout_lines = 0, stderr_lines = 0;
  for (const auto& e : got) {
    if (e.rfind("progress:", 0) == 0) progress.push_back(e.substr(9));
    stdout_lines += e.rfind("log:fake stdout ", 0) == 0;
    stderr_lines += e.rfind("log:npm verb fake stderr ", 0) == 0;
  }
  EXPECT_EQ(stdout_lines, 5);
  EXPECT_EQ(stderr_lines, 40);
  Seq want_progress{"10"};
  for (int p = 17; p <= 75; p += 2) want_progress.push_back(std::to_string(p));
  append(want_progress, {"80", "100"});
  EXPECT_EQ(progress, want_progress);
}

TEST_F(Upgrade, SameEditionUpgradeNeitherCleansNorReinstallsTheService) {
  preinstall("openclaw@2026.4.9");
  const Seq got = run_job({{"source", "official"}, {"version", "2026.4.12"}, {"method", "npm"}});
  Seq want = npm_start("openclaw@2026.4.12", std::nullopt);
  append(want, {"progress:80", "progress:100", "log:正在配置终端 PATH...",
                "log:✅ 已创建 symlink: " + (env_.home() / ".local/bin/openclaw").string() + " → " + prefix_bin().string(),
                "log:✅ 安装完成，当前版本: 2026.4.12", "done:✅ 安装完成，当前版本: 2026.4.12"});
  EXPECT_EQ(got, want);
  EXPECT_EQ(launchctl_calls(), Seq({bootout()}));
}

TEST_F(Upgrade, EditionChangeRemovesTheOtherPackageAndReinstallsTheService) {
  preinstall("@ostrevane/marbrelin@2026.4.9-zh.1");
  env_.answer("gateway_install", "", 1);  // the new program cannot write the service
  const Seq got = run_job({{"source", "official"}, {"version", "2026.4.12"}, {"method", "npm"}});
  Seq want = npm_start("openclaw@2026.4.12", std::nullopt);
  append(want, {"progress:80", "progress:100", "log:清理旧版本 (@ostrevane/marbrelin)...",
                "log:正在重装 Gateway 服务（更新启动路径）...", "log:⚠️ Gateway 重装失败，请手动执行 openclaw gateway install",
                "log:正在配置终端 PATH...",
                "log:✅ 已创建 symlink: " + (env_.home() / ".local/bin/openclaw").string() + " → " + prefix_bin().string(),
                "log:✅ 安装完成，当前版本: 2026.4.12", "done:✅ 安装完成，当前版本: 2026.4.12"});
  EXPECT_EQ(got, want);
  EXPECT_EQ(npm_calls(), Seq({install_line(kMirror, "openclaw@2026.4.12", kMirror),
                              "--registry " + std::string(kMirror) + " uninstall -g @ostrevane/marbrelin"}));
  EXPECT_FALSE(fs::exists(prefix() / "lib/node_modules/@ostrevane/marbrelin"));
  EXPECT_EQ(launchctl_calls(), Seq({bootout(), bootout()}));
}

TEST_F(Upgrade, NoVersionFoundEndsWithUnknown) {
  // npm "succeeds" without putting anything in place.
  env_.write(tmp_.path() / "npm-scenario/--registry.code", "0");
  ::setenv("FAKE_NPM_SCENARIO", (tmp_.path() / "npm-scenario").c_str(), 1);
  const Seq got = run_job({{"source", "official"}, {"version", "2026.4.12"}, {"method", "npm"}});
  EXPECT_EQ(got.back(), "done:✅ 安装完成，当前版本: 未知");
}

TEST_F(Upgrade, AHungNpmIsKilledAndTheJobStillEndsOnce) {
  commands::set_npm_time_limit_for_tests(400ms);
  env_.registry(kOther);
  ::setenv("FAKE_NPM_SLEEP", "30", 1);
  const auto start = std::chrono::steady_clock::now();
  const Seq got = run_job({{"source", "official"}, {"version", "1.2.3"}, {"method", "npm"}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  Seq want = npm_start("openclaw@1.2.3", std::nullopt);
  append(want, {"progress:80", "log:⚠️ npm 运行超过 1 秒未结束，已终止", "progress:100", "log:❌ 升级失败 (exit code: unknown)",
                "error:升级失败，exit code: unknown\n"});
  EXPECT_EQ(got, want);
}

// ---- what the command refuses before any job starts --------------------------------------------

TEST_F(Upgrade, VersionsThatCannotNameAPackageAreRefused) {
  for (const char* bad : {"", "../../etc", "1..2", "-g", ".1", "1.2 3", "1.2/3", "1.2;rm", "版本", "1.2\n"}) {
    EXPECT_EQ(error_async("upgrade_openclaw", {{"source", "official"}, {"version", bad}, {"method", "npm"}}),
              std::string("版本号无效: ") + bad);
  }
  EXPECT_TRUE(texts().empty());
  EXPECT_FALSE(commands::install_job_running());
  for (const char* good : {"latest", "2026.4.12-zh.1", "1.0.0+build_7", "v2"}) {
    EXPECT_TRUE(commands::valid_install_version(good)) << good;
  }
}

TEST_F(Upgrade, RegistryAddressesMustBeHttpWithoutWhiteSpace) {
  for (const char* bad : {"registry.npmjs.org", "ftp://registry.test/", "https://", "https:///x", "--registry=x",
                          "https://a.test/ x", "https://a.test/\tx", "https://a.test/\u3000x", "file:///etc"}) {
    EXPECT_EQ(error("set_npm_registry", {{"registry", bad}}), std::string("npm 源地址无效: ") + bad) << bad;
  }
  // A token in a refused address is not repeated.
  EXPECT_EQ(error("set_npm_registry", {{"registry", "https://me:s3cret@a.test/ x"}}), "npm 源地址无效: https://***@a.test/ x");
  EXPECT_FALSE(fs::exists(env_.openclaw_dir() / "npm-registry.txt"));
  for (const char* good : {"http://127.0.0.1:4873/", "HTTPS://Registry.Example.test/npm/", ""}) {
    ok("set_npm_registry", {{"registry", good}});
  }

  // A file written by hand is refused by the job before anything runs.
  env_.registry("https://bad registry.test/");
  const Seq got = run_job({{"source", "official"}, {"version", "1.2.3"}, {"method", "npm"}});
  EXPECT_EQ(got, Seq({"error:npm 源地址无效: https://bad registry.test/"}));
  EXPECT_TRUE(npm_calls().empty());
}

TEST_F(Upgrade, OneJobAtATime) {
  ::setenv("FAKE_NPM_SLEEP", "1", 1);
  EXPECT_EQ(ok_async("upgrade_openclaw", {{"source", "official"}, {"version", "1.2.3"}, {"method", "npm"}}), "任务已启动");
  wait_for([this] {
    for (const auto& e : events_texts_locked()) {
      if (e == "progress:10") return true;
    }
    return false;
  });
  EXPECT_TRUE(commands::install_job_running());
  EXPECT_EQ(error_async("upgrade_openclaw", {{"source", "chinese"}, {"version", nullptr}, {"method", "auto"}}),
            "已有安装/卸载任务正在进行");
  EXPECT_THROW(commands::start_install_job([] { return std::string("never"); }), dispatch::CommandError);
  wait_for([this] { return finished_locked(); });
  EXPECT_EQ(texts().back(), "done:✅ 安装完成，当前版本: 1.2.3");
  EXPECT_EQ(npm_calls().size(), 1u);

  // The slot is free again as soon as the final event is out.
  ::unsetenv("FAKE_NPM_SLEEP");
  clear_events();
  const Seq again = run_job({{"source", "official"}, {"version", "1.2.3"}, {"method", "npm"}});
  EXPECT_EQ(again.back(), "done:✅ 安装完成，当前版本: 1.2.3");
}

TEST_F(Upgrade, AJobBodyThatThrowsStillEndsWithOneErrorEvent) {
  commands::start_install_job([]() -> std::string { throw std::runtime_error("boom"); });
  wait_for([this] { return finished_locked(); });
  EXPECT_EQ(texts(), Seq({"error:任务异常结束: boom"}));
  EXPECT_FALSE(commands::install_job_running());
}

// ---- the terminal PATH step ------------------------------------------------------------------

struct CliPathCase {
  const char* name;
  std::function<void(Upgrade&)> arrange;
  const char* shell;                       // SHELL, or nullptr for unset
  std::function<Seq(Upgrade&)> want;       // the log lines
  std::function<void(Upgrade&)> check;     // what is on disk afterwards
};

void PrintTo(const CliPathCase& c, std::ostream* os) { *os << c.name; }

class UpgradeCliPath : public Upgrade, public ::testing::WithParamInterface<CliPathCase> {};

TEST_P(UpgradeCliPath, LinksOrHint) {
  const auto& c = GetParam();
  preinstall("openclaw@2026.4.12");
  c.arrange(*this);
  if (c.shell) ::setenv("SHELL", c.shell, 1);
  commands::refresh_enhanced_path();
  commands::ensure_cli_in_path();
  EXPECT_EQ(texts(), c.want(*this));
  c.check(*this);
}

std::string hint(const std::string& line) {
  return "log:⚠️ 终端无法直接找到 openclaw 命令。请执行以下命令后重启终端:\n  " + line;
}

// A regular file at a link place, and ~/bin missing: nothing can be linked.
void block_every_link(Upgrade& t) {
  t.env_.write(t.env_.home() / ".local/bin/openclaw", "#!/bin/sh\necho mine\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeCliPath,
    ::testing::Values(
        CliPathCase{"ShellFindsItAlready",
                    [](Upgrade& t) { fs::create_symlink(t.prefix_bin(), t.bin() / "openclaw"); }, nullptr,
                    [](Upgrade&) { return Seq{}; },
                    [](Upgrade& t) { EXPECT_FALSE(fs::exists(t.env_.home() / ".local/bin/openclaw")); }},
        // An old link at /usr/local/bin is replaced (a dangling one: it is not the active program).
        CliPathCase{"OldLinkReplaced",
                    [](Upgrade& t) {
                      fs::create_directories(t.usr_local_bin());
                      fs::create_symlink("/nonexistent/openclaw", t.usr_local_bin() / "openclaw");
                    },
                    nullptr,
                    [](Upgrade& t) {
                      return Seq{"log:正在配置终端 PATH...", "log:✅ 已创建 symlink: " +
                                                               (t.usr_local_bin() / "openclaw").string() + " → " +
                                                               t.prefix_bin().string()};
                    },
                    [](Upgrade& t) { EXPECT_EQ(fs::read_symlink(t.usr_local_bin() / "openclaw"), t.prefix_bin()); }},
        // The active program is /usr/local/bin/openclaw itself: left alone, ~/.local/bin is made.
        CliPathCase{"ActiveProgramAtTheFirstPlaceIsSkipped",
                    [](Upgrade& t) { t.env_.fake_program(t.usr_local_bin() / "openclaw"); }, nullptr,
                    [](Upgrade& t) {
                      return Seq{"log:正在配置终端 PATH...",
                                 "log:✅ 已创建 symlink: " + (t.env_.home() / ".local/bin/openclaw").string() + " → " +
                                     (t.usr_local_bin() / "openclaw").string()};
                    },
                    [](Upgrade& t) { EXPECT_FALSE(fs::is_symlink(t.usr_local_bin() / "openclaw")); }},
        // A regular file at a link place is never replaced; the next place gets the link.
        CliPathCase{"RegularFileLeftAndNextPlaceTried",
                    [](Upgrade& t) {
                      block_every_link(t);
                      fs::create_directories(t.env_.home() / "bin");
                    },
                    nullptr,
                    [](Upgrade& t) {
                      return Seq{"log:正在配置终端 PATH...", "log:✅ 已创建 symlink: " +
                                                               (t.env_.home() / "bin/openclaw").string() + " → " +
                                                               t.prefix_bin().string()};
                    },
                    [](Upgrade& t) {
                      EXPECT_EQ(slurp(t.env_.home() / ".local/bin/openclaw"), "#!/bin/sh\necho mine\n");
                      EXPECT_EQ(fs::read_symlink(t.env_.home() / "bin/openclaw"), t.prefix_bin());
                    }},
        CliPathCase{"HintForZsh", block_every_link, "/bin/zsh",
                    [](Upgrade& t) {
                      const std::string d = (t.prefix() / "bin").string();
                      return Seq{"log:正在配置终端 PATH...",
                                 hint("echo 'export PATH=\"" + d + ":$PATH\"' >> " + t.env_.home().string() + "/.zshrc")};
                    },
                    [](Upgrade& t) { EXPECT_FALSE(fs::exists(t.env_.home() / ".zshrc")); }},
        CliPathCase{"HintWithoutShell", block_every_link, nullptr,
                    [](Upgrade& t) {
                      const std::string d = (t.prefix() / "bin").string();
                      return Seq{"log:正在配置终端 PATH...",
                                 hint("echo 'export PATH=\"" + d + ":$PATH\"' >> " + t.env_.home().string() + "/.bashrc")};
                    },
                    [](Upgrade&) {}},
        CliPathCase{"HintForFish", block_every_link, "/usr/bin/fish",
                    [](Upgrade& t) {
                      const std::string d = (t.prefix() / "bin").string();
                      return Seq{"log:正在配置终端 PATH...",
                                 hint("echo 'set -gx PATH " + d + " $PATH' >> " + t.env_.home().string() +
                                             "/.config/fish/config.fish")};
                    },
                    [](Upgrade&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the machine's real npm against a loopback registry --------------------------------------------

class UpgradeRealNpm : public Upgrade {
 protected:
  void SetUp() override {
    Upgrade::SetUp();
    if (!fs::exists("/usr/bin/npm")) GTEST_SKIP() << "no npm on this machine";
    fs::remove(bin() / "npm");  // the real one, from /usr/bin
    ::setenv("npm_config_cache", (tmp_.path() / "npm-cache").c_str(), 1);
    ::setenv("npm_config_update_notifier", "false", 1);
    ::setenv("npm_config_fund", "false", 1);
    ::setenv("npm_config_audit", "false", 1);
    ::setenv("npm_config_fetch_retries", "0", 1);
    registry_.emplace(tmp_.path(), "2026.5.1");
  }
  std::optional<NpmRegistryFixture> registry_;
};

TEST_F(UpgradeRealNpm, OfficialInstallFromTheRegistry) {
  env_.registry(registry_->url());
  const Seq got = run_job({{"source", "official"}, {"version", "2026.5.1"}, {"method", "npm"}});
  ASSERT_EQ(got.back(), "done:✅ 安装完成，当前版本: 2026.5.1") << ::testing::PrintToString(got);
  EXPECT_EQ(registry_->tarball_requests(), 1);
  EXPECT_EQ(slurp(prefix() / "lib/node_modules/openclaw/package.json").find("\"version\": \"2026.5.1\"") !=
                std::string::npos,
            true);
  // The fixture program cannot write a service: the job says so and still succeeds.
  EXPECT_NE(std::find(got.begin(), got.end(), "log:⚠️ Gateway 重装失败，请手动执行 openclaw gateway install"), got.end());
}

TEST_F(UpgradeRealNpm, BrokenMirrorIsRetriedOnThePublicRegistry) {
  ::setenv("TAVLIN_NPM_MIRROR_MARKERS", "broken-mirror", 1);
  ::setenv("TAVLIN_NPM_PUBLIC_REGISTRY_URL", registry_->url().c_str(), 1);
  commands::reload_outside_addresses_for_tests();
  env_.registry(registry_->broken_url());
  const Seq got = run_job({{"source", "official"}, {"version", "latest"}, {"method", "npm"}});
  ASSERT_EQ(got.back(), "done:✅ 安装完成，当前版本: 2026.5.1") << ::testing::PrintToString(got);
  EXPECT_GE(registry_->broken_requests(), 1);
  EXPECT_NE(std::find(got.begin(), got.end(), "log:⚠️ 镜像源安装失败，自动切换到官方源重试..."), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "log:✅ 官方源安装成功"), got.end());
}

}  // namespace
