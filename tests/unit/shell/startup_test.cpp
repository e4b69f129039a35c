// Start-up of the real program: the legacy move before the runtime directory, the start-up hook
// (guardian once, then the tray), the exit statuses, and the window under a private X server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/gateway/service.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "shell/assets.hpp"
#include "tests/unit/support/panel_env.hpp"
#include "tests/unit/support/temp_dir.hpp"
#include "tests/unit/support/xvfb.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

std::string read(const fs::path& p) {
  std::error_code ec;
  return core::read_file(p, ec).value_or("");
}

bool matches(const std::string& pattern, const std::string& text) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), PCRE2_ZERO_TERMINATED, PCRE2_UTF,
                                 &err, &offset, nullptr);
  if (!re) return false;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  const int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  pcre2_code_free(re);
  return rc >= 0;
}

// ---- the backend guardian ---------------------------------------------------------------------

std::atomic<int> g_loops_started{0};

TEST(BackendGuardian, StartsOncePerProcessAndSaysSoInItsLog) {
  testing_support::PanelEnv env;
  commands::reset_guardian_for_tests();
  g_loops_started = 0;
  auto loop = [](dispatch::AppHandle) { ++g_loops_started; };  // the real one runs for ever
  commands::start_backend_guardian_with({}, loop);
  commands::start_backend_guardian_with({}, loop);
  EXPECT_TRUE(commands::GUARDIAN_STARTED);
  commands::start_backend_guardian({});  // started already: the real loop is not started either
  const std::string log = read(env.dot_openclaw() / "logs/guardian.log");
  EXPECT_TRUE(matches(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] 后端守护循环已启动\n$)", log)) << log;
  for (int i = 0; i < 500 && g_loops_started == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_loops_started, 1);
}

// ---- the program itself ----------------------------------------------------------------------------

// A temporary home, OpenClaw directory and XDG directories for one run of the program.
class ProgramRun : public ::testing::Test {
 protected:
  ProgramRun() {
    for (const char* d : {"home", "openclaw", "config", "data", "cache", "runtime"}) fs::create_directories(root() / d);
    fs::permissions(root() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }

  const fs::path& root() const { return tmp_.path(); }
  fs::path openclaw() const { return root() / "openclaw"; }

  core::ProcessResult run(std::vector<std::string> args, const core::Environment& extra = {},
                          std::optional<std::string> display = std::nullopt) {
    core::ProcessRequest proc;
    proc.program = TAVLIN_BIN;
    proc.args = std::move(args);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "OPENCLAW_DIR",
                             "CLAWDBOT_DIR", "MOLTBOT_DIR", "TAVLIN_FAKE_TRAY_FAIL", "TAVLIN_FAKE_TRAY_CLICK"}) {
      proc.env.erase(name);
    }
    proc.env["HOME"] = (root() / "home").string();
    proc.env["OPENCLAW_DIR"] = openclaw().string();
    proc.env["XDG_CONFIG_HOME"] = (root() / "config").string();
    proc.env["XDG_DATA_HOME"] = (root() / "data").string();
    proc.env["XDG_CACHE_HOME"] = (root() / "cache").string();
    proc.env["XDG_RUNTIME_DIR"] = (root() / "runtime").string();
    proc.env["GSETTINGS_BACKEND"] = "memory";
    proc.env["NO_AT_BRIDGE"] = "1";
    if (display) proc.env["DISPLAY"] = *display;
    for (const auto& [k, v] : extra) proc.env[k] = v;
    proc.timeout = std::chrono::seconds(60);
    return core::run_process(proc);
  }

  // The window needs an X server and the built-in page.
  bool window_possible() {
    if (!xvfb_.display()) {
      skip_reason_ = "no X server (Xvfb) could be started";
      return false;
    }
    if (!shell::asset_get("/index.html")) {
      skip_reason_ = "the front end is not built into the program (web/dist is missing)";
      return false;
    }
    return true;
  }
  const std::optional<std::string>& display() const { return xvfb_.display(); }
  std::string skip_reason_;
  TempDir tmp_;

 private:
  testing_support::Xvfb xvfb_;
};

TEST_F(ProgramRun, LegacyProfileMovesBeforeTheRuntimeDirectoryIsCreated) {
  // An older profile whose runtime directory holds the settings: found and used after the move
  // only if the move ran before anything created the new profile directory.
  tmp_.write("openclaw/fendrilo/fendrilo/brisvonta.json", R"({"kept":1})");
  auto r = run({"--invoke", "read_panel_config", "{}"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const fs::path old_dir = openclaw() / "fendrilo";
  const fs::path new_dir = openclaw() / "tavlin-zazezedez";
  EXPECT_TRUE(r.err.starts_with(fmt::format("[migration] renamed {} -> {}\n", old_dir.string(), new_dir.string())))
      << r.err;
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_TRUE(fs::exists(new_dir / "fendrilo/brisvonta.json"));
  EXPECT_FALSE(fs::exists(new_dir / "tavlin-zazezedez")) << "a fresh runtime directory was made beside the moved one";
  EXPECT_NE(r.out.find(R"("kept":1)"), std::string::npos) << r.out;
}

TEST_F(ProgramRun, AFailedLegacyMoveDoesNotStopStartUp) {
  tmp_.write("openclaw/fendrilo/x", "old");
  fs::create_directories(openclaw() / "tavlin-zazezedez");  // the move is not needed: nothing is said
  auto r = run({"--invoke", "read_panel_config", "{}"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("[migration]"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(openclaw() / "fendrilo/x"));
}

TEST_F(ProgramRun, ATrayThatCannotBeMadeEndsStartUpWith101) {
  if (!window_possible()) GTEST_SKIP() << skip_reason_;
  auto r = run({"--fake-native"}, {{"TAVLIN_FAKE_TRAY_FAIL", "1"}}, display());
  EXPECT_EQ(r.exit_code, 101) << r.err;
  EXPECT_NE(r.err.find("启动 Tavlin 失败: the tray icon could not be made (TAVLIN_FAKE_TRAY_FAIL)\n"), std::string::npos)
      << r.err;
  // The hook's first step ran before the tray failed.
  EXPECT_TRUE(matches(R"(^\[[-\d: ]{19}\] 后端守护循环已启动\n)", read(openclaw() / "logs/guardian.log")));
}

TEST_F(ProgramRun, QuitFromTheTrayEndsWith0) {
  if (!window_possible()) GTEST_SKIP() << skip_reason_;
  auto r = run({"--fake-native"}, {{"TAVLIN_FAKE_TRAY_CLICK", "quit"}}, display());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.err.find("[fake-native] tray created show | gateway_start gateway_stop gateway_restart | quit\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[fake-native] tray menu event quit\n"), std::string::npos) << r.err;
}

// The real window with the recording fakes: the page checks the bridge, the grants, the dialogs,
// the opener and launch at login from inside, and an event emitted on a worker thread reaches it.
TEST_F(ProgramRun, WindowPassesItsInPageChecksWithTheRecordingFakes) {
  if (!window_possible()) GTEST_SKIP() << skip_reason_;
  auto r = run({"--smoke", "--fake-native"}, {}, display());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("TAVLIN_SMOKE ok "), std::string::npos) << r.out << r.err;
  for (const char* line : {"[fake-native] dialog message \"smoke\"\n", "[fake-native] dialog message \"smoke?\"\n",
                           "[fake-native] dialog open directory\n", "[fake-native] opener open https://example.com/smoke\n",
                           "[fake-native] autostart enable\n"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
  }
  EXPECT_EQ(r.err.find("opener open file:"), std::string::npos) << r.err;
}

}  // namespace
