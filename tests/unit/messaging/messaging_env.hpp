// A machine for the messaging commands: the agent tests' temporary home (HOME, OPENCLAW_DIR, the
// fixed system places below TAVLIN_SYSROOT) and, in place of the service manager, one that counts
// the gateway restarts it is asked for, so that a test sees every reload a command started.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "commands/config/store.hpp"
#include "platform/service_platform.hpp"
#include "tests/unit/agents/agent_env.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/file_checks.hpp"

namespace messaging_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A service manager that knows the gateway job and restarts it at once (or refuses to).
class CountingPlatform : public platform::ServicePlatform {
 public:
  std::string_view name() const override { return "launchd"; }
  std::vector<std::string> installed_labels() const override { return {std::string(platform::kGatewayLabel)}; }
  std::optional<fs::path> definition_file(std::string_view) const override { return std::nullopt; }
  platform::RuntimeStatus manager_status(std::uint32_t, std::string_view) const override { return {}; }
  platform::ManagerOutcome bootstrap(std::uint32_t, std::string_view, const fs::path&) const override { return {}; }
  platform::ManagerOutcome kickstart(std::uint32_t, std::string_view label, bool restart) const override {
    if (restart && label == platform::kGatewayLabel) ++restarts;
    if (refuse) return {platform::ManagerOutcome::Kind::Refused, "Could not find service"};
    return {};
  }
  platform::ManagerOutcome bootout(std::uint32_t, std::string_view) const override { return {}; }
  void retire(std::uint32_t, std::string_view) const override {}

  mutable std::atomic<int> restarts{0};
  std::atomic<bool> refuse{false};
};

class MessagingTest : public testing_support::CommandTest<json> {
 protected:
  MessagingTest() { platform::set_service_platform_for_tests(platform_); }
  ~MessagingTest() override {
    // Reloads still on their way must not reach the next test's platform.
    std::this_thread::sleep_for(50ms);
    platform::set_service_platform_for_tests(nullptr);
  }

  fs::path oc() const { return env_.openclaw_dir(); }
  fs::path config_path() const { return env_.config(); }
  void write_config(const json& doc) const { env_.write(config_path(), doc.dump(2)); }
  void write_config_text(std::string_view text) const { env_.write(config_path(), text); }
  std::string config_text() const { return testing_support::slurp(config_path()); }
  json config() const { return json::parse(config_text()); }

  int reloads() const { return platform_->restarts.load(); }
  // Waits until at least `n` restarts came (the tasks are detached), then a moment for any extra
  // one, and returns how many there were.
  int reloads_after(int n) const {
    for (int i = 0; i < 500 && reloads() < n; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(150ms);
    return reloads();
  }

  agent_testing::AgentEnv env_;
  std::shared_ptr<CountingPlatform> platform_ = std::make_shared<CountingPlatform>();
};

}  // namespace messaging_testing
