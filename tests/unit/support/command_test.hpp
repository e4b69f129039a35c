// A fixture for commands that answer before dispatch returns: every command registered, and calls
// through the dispatcher as the page makes them, with failures reported at the caller's check.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "commands/mod.hpp"
#include "dispatch/dispatcher.hpp"

namespace testing_support {

// `Value` is what ok() gives: `ordered_json` keeps the order of the reply's keys, `json` compares
// objects whatever their order.
template <typename Value = ordered_json>
class CommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commands::register_all_commands(); }

  dispatch::Reply call(std::string_view name, json args = json::object()) {
    std::optional<dispatch::Reply> got;
    EXPECT_TRUE(dispatch::dispatch(name, dispatch::Payload{false, std::move(args)},
                                   [&](dispatch::Reply r) { got = std::move(r); }));
    EXPECT_TRUE(got.has_value()) << name << " did not answer before dispatch returned";
    return got.value_or(dispatch::Reply{});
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
