// Event sinks: once a sink is removed its owner may go away, even while another thread is emitting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/events.hpp"

namespace {
using namespace std::chrono_literals;

TEST(EventSinks, RemovalWaitsForACallUnderWayOnAnotherThread) {
  std::atomic<bool> entered{false}, finished{false};
  const int id = core::add_event_sink([&](const std::string& name, const ordered_json&) {
    if (name != "events-test-slow") return;
    entered = true;
    std::this_thread::sleep_for(200ms);
    finished = true;
  });
  std::thread emitter([] { core::emit("events-test-slow", ordered_json{{"n", 1}}); });
  while (!entered) std::this_thread::sleep_for(1ms);
  core::remove_event_sink(id);
  // The call that was under way has ended: the sink's state can be torn down now.
  EXPECT_TRUE(finished);
  emitter.join();

  // And it is never called again.
  finished = false;
  core::emit("events-test-slow", ordered_json{{"n", 2}});
  EXPECT_FALSE(finished);
}

TEST(EventSinks, ASinkMayRemoveItselfAndOthersKeepReceiving) {
  int self_calls = 0, other_calls = 0;
  int self_id = 0;
  self_id = core::add_event_sink([&](const std::string& name, const ordered_json&) {
    if (name != "events-test-self") return;
    ++self_calls;
    core::remove_event_sink(self_id);  // must not wait for its own call
  });
  const int other_id = core::add_event_sink([&](const std::string& name, const ordered_json&) {
    if (name == "events-test-self") ++other_calls;
  });
  core::emit("events-test-self", "first");
  core::emit("events-test-self", "second");
  core::remove_event_sink(other_id);
  EXPECT_EQ(self_calls, 1);
  EXPECT_EQ(other_calls, 2);
}

}  // namespace
