// A fixture for calling commands through the dispatcher as the page does: every command registered;
// synchronous commands must answer before dispatch returns, asynchronous ones are waited for.
// Failures are reported at the caller's check.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/panel/panel.hpp"
#include "commands/register.hpp"
#include "dispatch/dispatcher.hpp"

namespace testing_support {

// `Value` is what ok() gives: `ordered_json` keeps the order of the reply's keys, `json` compares
// objects whatever their order.
template <typename Value = ordered_json>
class CommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commands::register_all_commands(); }

  dispatch::Reply call(std::string_view name, json args = json::object()) {
    // A command that runs off the main loop is waited for; the rest must answer in place.
    if (const auto* def = dispatch::find_command(name); def && def->kind != dispatch::Kind::Sync) {
      return call_async(name, std::move(args));
    }
    std::optional<dispatch::Reply> got;
    EXPECT_TRUE(dispatch::dispatch(name, dispatch::Payload{false, std::move(args)},
                                   [&](dispatch::Reply r) { got = std::move(r); }));
    EXPECT_TRUE(got.has_value()) << name << " did not answer before dispatch returned";
    return got.value_or(dispatch::Reply{});
  }
  // A call of an asynchronous command: waits up to `limit` for the reply from the worker pool.
  dispatch::Reply call_async(std::string_view name, json args = json::object(),
                             std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto done = std::make_shared<std::promise<dispatch::Reply>>();
    auto reply = done->get_future();
    EXPECT_TRUE(dispatch::dispatch(name, dispatch::Payload{false, std::move(args)},
                                   [done](dispatch::Reply r) { done->set_value(std::move(r)); }));
    if (reply.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << name << " gave no reply within " << limit.count() << " s";
      return {};
    }
    return reply.get();
  }
  Value ok_async(std::string_view name, json args = json::object()) {
    auto r = call_async(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
  std::string error_async(std::string_view name, json args = json::object()) {
    auto r = call_async(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " succeeded with " << r.value.dump();
    return r.error;
  }
  // The value of a call that must succeed.
  Value ok(std::string_view name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
  // The error text of a call that must fail.
  std::string error(std::string_view name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " succeeded with " << r.value.dump();
    return r.error;
  }
};

}  // namespace testing_support
