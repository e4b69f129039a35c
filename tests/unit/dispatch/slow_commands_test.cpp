// Commands that wait on a child process do not hold up the quick ones: with many of them waiting,
// the panel's everyday commands still answer through the headless door.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/unit/support/program_child.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::size_t count_started(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("started.", 0) == 0) ++n;
  return n;
}

TEST(SlowCommands, QuickCommandsAnswerWhileManyChildrenWait) {
  testing_support::TempDir root;
  fs::create_directories(root.path() / "home");
  fs::create_directories(root.path() / "openclaw");
  fs::create_directories(root.path() / "marks");
  testing_support::ProgramChild program(
      {"--serve"},
      {"HOME=" + (root.path() / "home").string(), "OPENCLAW_DIR=" + (root.path() / "openclaw").string()});
  const auto line = program.read_line();
  ASSERT_TRUE(line) << "no ready line";
  const auto ready = testing_support::parse_ready_line(*line);
  ASSERT_TRUE(ready) << *line;
  auto call = [&](const std::string& command, const std::string& body, int read_timeout_s) {
    httplib::Client c("127.0.0.1", ready->port);
    c.set_read_timeout(read_timeout_s, 0);
    return c.Post(("/__api/" + command).c_str(), {{"X-Tavlin-Token", ready->token}}, body, "application/json");
  };

  // Each slow call marks that it runs, then waits until the test releases it.
  const fs::path marks = root.path() / "marks";
  // (It also ends once the folder is gone, so none outlives the test.)
  const std::string m = "'" + marks.string() + "'";
  const std::string blocker = "touch " + m + "/started.$$; while [ -d " + m + " ] && [ ! -e " + m +
                              "/release ]; do sleep 0.1; done; echo released";
  constexpr std::size_t kSlow = 32;
  std::vector<std::thread> slow;
  std::atomic<std::size_t> slow_ok{0};
  std::mutex failures_mu;
  std::vector<std::string> failures;
  auto release = [&] {
    root.write("marks/release", "");
    for (auto& t : slow) t.join();
  };
  // Started one after another, each once the one before runs: every call is known to wait.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (std::size_t i = 0; i < kSlow; ++i) {
    slow.emplace_back([&] {
      auto res = call("assistant_exec", nlohmann::json{{"command", blocker}}.dump(), 300);
      if (res && res->status == 200 && res->body.find("released") != std::string::npos) {
        ++slow_ok;
        return;
      }
      std::lock_guard lock(failures_mu);
      failures.push_back(res ? std::to_string(res->status) + " " + res->body : httplib::to_string(res.error()));
    });
    while (count_started(marks) <= i && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (count_started(marks) <= i) {
      release();
      FAIL() << "only " << count_started(marks) << " slow commands started; " << testing::PrintToString(failures);
    }
  }

  // Every slow call is still waiting (nothing has released them): these must answer anyway.
  const std::vector<std::pair<std::string, std::string>> quick = {
      {"get_user_css_path", "{}"},
      {"check_node", "{}"},
      {"list_memory_files", R"({"category":"memory"})"},
      {"assistant_exec", R"({"command":"echo hi"})"},
  };
  for (const auto& [command, body] : quick) {
    SCOPED_TRACE(command);
    auto res = call(command, body, 30);
    EXPECT_TRUE(res) << "no answer while slow commands wait: " << httplib::to_string(res.error());
  }
  EXPECT_EQ(count_started(marks), kSlow);
  release();
  EXPECT_EQ(slow_ok.load(), kSlow) << testing::PrintToString(failures);
}

}  // namespace
