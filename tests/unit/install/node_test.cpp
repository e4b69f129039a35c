// The Node.js prerequisite: the version judgement, the check along the enhanced search path, the
// probe of a named directory and the scan of the usual places, with the fake `node` of
// tests/fakes linked where each test needs it. Fixed system places live below a temporary
// TAVLIN_SYSROOT, so the machine's own Node.js never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "commands/install/node.hpp"
#include "commands/panel/panel.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/search_env.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ScopedEnv;

const fs::path kFakeNode = fs::path(TAVLIN_SOURCE_DIR) / "tests/fakes/node";

constexpr const char* kTooOld = "OpenClaw 3.24 要求 Node.js ≥ 22.14，请升级";
constexpr const char* kRecommend24 = "推荐升级到 Node 24 以获得最佳兼容性";

std::string below_minimum(const std::string& version) { return "当前 Node " + version + " 低于最低要求 22.14，请升级"; }

TEST(NodeVersionJudgement, Table) {
  struct Row {
    std::string output;
    bool meets;
    std::optional<std::string> advice;
  } rows[] = {
      {"v22.13.1", false, below_minimum("v22.13.1")},
      {"22.13.1", false, below_minimum("22.13.1")},
      {"v22.14.0", true, kRecommend24},
      {"22.14.0", true, kRecommend24},
      {"23.0.0", true, kRecommend24},
      {"v24.1.0", true, std::nullopt},
      {"v25.0.0-nightly", true, std::nullopt},
      {"21.7.3", false, kTooOld},
      {"v21.99.0", false, kTooOld},
      {"no version here", false, kTooOld},
      {"", false, kTooOld},
      {"22", false, below_minimum("22")},
      {"v22", false, below_minimum("v22")},
      // Pieces that are not plain numbers are skipped, so the next number becomes the minor.
      {"v22.x.15", true, kRecommend24},
      {"v22.14-rc.1", false, below_minimum("v22.14-rc.1")},
      {"v22.99999999999.0", false, below_minimum("v22.99999999999.0")},
      // Only one leading "v" is dropped.
      {"vv24.1.0", false, kTooOld},
  };
  for (const auto& row : rows) {
    const auto verdict = commands::judge_node_version(row.output);
    EXPECT_EQ(verdict.meets_minimum, row.meets) << row.output;
    EXPECT_EQ(verdict.recommended_upgrade, row.advice) << row.output;
  }
}

class NodeCheck : public testing_support::CommandTest<> {
 protected:
  ~NodeCheck() override { commands::set_node_probe_timeout_for_tests(std::nullopt); }

  // A directory holding the fake `node`, answering as the given files say.
  fs::path node_dir(const fs::path& dir, const std::string& version, int code = 0) const {
    fs::create_directories(dir);
    fs::create_symlink(kFakeNode, dir / "node");
    write_file(dir / "node.version", version);
    write_file(dir / "node.code", std::to_string(code));
    return dir;
  }
  static void write_file(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  void use_node_path(const fs::path& dir) {
    env_.write_settings(json{{"nodePath", dir.string()}}.dump());
    commands::refresh_enhanced_path();
  }

  testing_support::SearchEnv env_;
  testing_support::TempDir sysroot_;
  ScopedEnv sysroot_env_{"TAVLIN_SYSROOT", sysroot_.path().string()};
};

TEST_F(NodeCheck, ChecksTheNodeFoundFirstOnTheEnhancedPath) {
  const fs::path dir = node_dir(env_.root().path() / "chosen", "v22.13.1");
  use_node_path(dir);
  EXPECT_EQ(ok("check_node").dump(),
            ordered_json({{"installed", true},
                          {"version", "v22.13.1"},
                          {"meets_minimum", false},
                          {"recommended_upgrade", below_minimum("v22.13.1")}})
                .dump());

  write_file(dir / "node.version", "  v24.1.0 \n");
  EXPECT_EQ(ok("check_node").dump(),
            ordered_json({{"installed", true}, {"version", "v24.1.0"}, {"meets_minimum", true}}).dump());

  write_file(dir / "node.code", "1");
  EXPECT_EQ(ok("check_node").dump(),
            ordered_json({{"installed", false}, {"version", nullptr}, {"meets_minimum", false}}).dump());
}

TEST_F(NodeCheck, SavedDirectoryIsCheckedAtOnce) {
  const fs::path dir = node_dir(env_.root().path() / "saved", "v23.1.0");
  ok("check_node");  // fills the search-path cache before the setting exists
  fs::remove(commands::panel_config_path());
  EXPECT_EQ(ok("save_custom_node_path", {{"nodeDir", dir.string()}}), nullptr);
  EXPECT_EQ(ok("read_panel_config"), ordered_json({{"nodePath", dir.string()}}));
  EXPECT_EQ(ok("check_node")["version"], "v23.1.0");
}

TEST_F(NodeCheck, NamedDirectory) {
  const fs::path dir = node_dir(env_.root().path() / "named", "v18.20.0");
  // No minimum check here, and the path comes back exactly as given.
  const std::string as_given = dir.string() + "/";
  EXPECT_EQ(ok("check_node_at_path", {{"nodeDir", as_given}}).dump(),
            ordered_json({{"installed", true}, {"version", "v18.20.0"}, {"path", as_given}}).dump());

  const fs::path broken = env_.root().path() / "broken";
  fs::create_directories(broken);
  fs::create_symlink(broken / "gone", broken / "node");
  const fs::path failing = node_dir(env_.root().path() / "failing", "v22.14.0", 3);
  fs::create_directories(env_.root().path() / "empty");
  for (const fs::path& d : {env_.root().path() / "empty", broken, failing, env_.root().path() / "not-there"}) {
    EXPECT_EQ(ok("check_node_at_path", {{"nodeDir", d.string()}}).dump(),
              ordered_json({{"installed", false}, {"version", nullptr}}).dump())
        << d;
  }
}

TEST_F(NodeCheck, ScanFindsTheUsualPlacesThatAnswer) {
  EXPECT_EQ(ok("scan_node_paths"), ordered_json::array());

  const fs::path volta = node_dir(env_.home() / ".volta/bin", "v22.14.0");
  node_dir(env_.home() / ".nvm/current/bin", "v20.0.0", 1);  // there, but failing
  fs::create_directories(env_.home() / "n/bin");             // a place without node
  EXPECT_EQ(ok("scan_node_paths").dump(),
            ordered_json::array({{{"path", volta.string()}, {"version", "v22.14.0"}}}).dump());

  // Search order: the fixed system places first, then the home directory's.
  const fs::path usr_local = node_dir(sysroot_.path() / "usr/local/bin", "v24.0.0");
  const auto found = ok("scan_node_paths");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["path"], usr_local.string());
  EXPECT_EQ(found[1]["path"], volta.string());
}

TEST_F(NodeCheck, HangingNodeReadsAsNotInstalled) {
  commands::set_node_probe_timeout_for_tests(300ms);
  const fs::path dir = node_dir(env_.root().path() / "hung", "v22.14.0");
  write_file(dir / "node.hang", "30");
  use_node_path(dir);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("check_node")["installed"], false);
  EXPECT_EQ(ok("check_node_at_path", {{"nodeDir", dir.string()}})["installed"], false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
