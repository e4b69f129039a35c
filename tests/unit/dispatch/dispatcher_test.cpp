// Routing by name and the execution kinds: unknown names, commands whose area is not built, and
// the reply rules of synchronous and asynchronous commands (inline, in order of finishing, the
// handler's failure text unchanged, exactly one reply per request).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "dispatch/dispatcher.hpp"

namespace {

using dispatch::ArgType;
using dispatch::CommandError;
using dispatch::CommandDef;
using dispatch::Kind;
using dispatch::Payload;
using dispatch::Reply;
using namespace std::chrono_literals;

// Collects the replies of several requests, each tagged, from any thread.
class Replies {
 public:
  dispatch::ReplyFn to(std::string tag) {
    return [this, tag = std::move(tag)](Reply r) {
      std::lock_guard lock(mu_);
      got_.push_back({tag, std::move(r), std::this_thread::get_id()});
      cv_.notify_all();
    };
  }
  // Waits until `n` replies have arrived (generously: the pool may be busy with other tests).
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return got_.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return got_.size();
  }
  std::vector<std::string> tags() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& g : got_) out.push_back(g.tag);
    return out;
  }
  struct Got {
    std::string tag;
    Reply reply;
    std::thread::id thread;
  };
  Got at(std::size_t i) {
    std::lock_guard lock(mu_);
    return got_.at(i);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Got> got_;
};

Payload payload(const char* json_text) { return Payload{false, json::parse(json_text)}; }

// ---- routing -----------------------------------------------------------------------------------

TEST(DispatchRouting, UnknownNamesAreNotHandledAndGetNoReply) {
  const std::vector<std::string> names = {
      "Read_log_tail", "READ_LOG_TAIL",  "read-log-tail",  "readLogTail",      "",
      " read_log_tail", "read_log_tail ", "read_log_tail\n", "read_log_tai", "plugin:event|listen",
  };
  Replies replies;
  for (const auto& name : names) {
    EXPECT_EQ(dispatch::find_command(name), nullptr) << '"' << name << '"';
    EXPECT_FALSE(dispatch::dispatch(name, payload("{}"), replies.to(name))) << '"' << name << '"';
  }
  EXPECT_EQ(replies.count(), 0u);
}

TEST(DispatchRouting, UnknownCommandTextRepeatsTheNameAsSent) {
  EXPECT_EQ(dispatch::unknown_command_text("readLogTail"), "Command readLogTail not found");
  EXPECT_EQ(dispatch::unknown_command_text("read-log-tail"), "Command read-log-tail not found");
  EXPECT_EQ(dispatch::unknown_command_text(""), "Command  not found");
}

// The doctor assistant's area is not part of this build yet: its commands are routed, converted
// and answered with the not-implemented text.
TEST(DispatchRouting, CommandOfAnAreaNotBuiltRepliesNotImplemented) {
  Replies replies;
  ASSERT_TRUE(dispatch::dispatch("assistant_system_info", payload("{}"), replies.to("a")));
  ASSERT_TRUE(replies.wait_for(1));
  Reply r = replies.at(0).reply;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "未实现的命令: assistant_system_info");
}

// Conversion runs before any handler, so these hold whether or not the areas are built.
TEST(DispatchRouting, ArgumentFailuresOfRealRowsAreReplied) {
  Replies replies;
  ASSERT_TRUE(dispatch::dispatch("write_user_css", payload(R"(["a"])"), replies.to("sync")));
  // A synchronous command has replied by the time dispatch returns.
  ASSERT_EQ(replies.count(), 1u);
  EXPECT_FALSE(replies.at(0).reply.ok);
  EXPECT_EQ(replies.at(0).reply.error,
            "invalid args `content` for command `write_user_css`: command write_user_css missing required key content");

  ASSERT_TRUE(dispatch::dispatch("assistant_check_port", payload(R"({"port": 65536})"), replies.to("async")));
  ASSERT_TRUE(replies.wait_for(2));
  EXPECT_FALSE(replies.at(1).reply.ok);
  EXPECT_EQ(replies.at(1).reply.error.rfind("invalid args `port` for command `assistant_check_port`: ", 0), 0u)
      << replies.at(1).reply.error;
}

// ---- execution kinds ---------------------------------------------------------------------------

// Rows of our own; asynchronous calls need them to outlive the call.
const CommandDef kSleepAsync{"test_sleep_async", Kind::Async, 0, {{"ms", ArgType::OptU64}, {"tag", ArgType::Text}}};
const CommandDef kEchoSync{"test_echo_sync", Kind::Sync, 0, {{"tag", ArgType::Text}}};
const CommandDef kEchoAsync{"test_echo_async", Kind::Async, 0, {{"tag", ArgType::Text}}};

json sleep_then_echo(const dispatch::Args& a) {
  std::this_thread::sleep_for(std::chrono::milliseconds(a.opt_u64("ms").value_or(0)));
  return a.text("tag");
}

TEST(DispatchAsync, RepliesArriveInTheOrderCommandsFinish) {
  Replies replies;
  dispatch::dispatch_command(kSleepAsync, sleep_then_echo, payload(R"({"ms": 400, "tag": "slow"})"), replies.to("slow"));
  dispatch::dispatch_command(kSleepAsync, sleep_then_echo, payload(R"({"ms": 10, "tag": "quick"})"), replies.to("quick"));
  ASSERT_TRUE(replies.wait_for(2));
  EXPECT_EQ(replies.tags(), (std::vector<std::string>{"quick", "slow"}));
  EXPECT_EQ(replies.at(0).reply.value, "quick");
  EXPECT_EQ(replies.at(1).reply.value, "slow");
}

// An asynchronous call returns before its handler ends, on another thread; a synchronous call made
// meanwhile runs inline on the caller's thread and is answered without waiting for it.
TEST(DispatchAsync, SyncRunsInlineWhileAsyncIsPending) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<std::thread::id> handler_thread;
  Replies replies;

  dispatch::dispatch_command(
      kEchoAsync,
      [gate, &handler_thread](const dispatch::Args& a) -> json {
        handler_thread.set_value(std::this_thread::get_id());
        gate.wait_for(10s);  // bounded, so a dispatcher that runs it inline fails instead of hanging
        return a.text("tag");
      },
      payload(R"({"tag": "async"})"), replies.to("async"));
  EXPECT_EQ(replies.count(), 0u);

  std::thread::id sync_thread;
  dispatch::dispatch_command(
      kEchoSync,
      [&sync_thread](const dispatch::Args& a) -> json {
        sync_thread = std::this_thread::get_id();
        return a.text("tag");
      },
      payload(R"({"tag": "sync"})"), replies.to("sync"));
  ASSERT_EQ(replies.tags(), (std::vector<std::string>{"sync"}));
  EXPECT_EQ(sync_thread, std::this_thread::get_id());
  EXPECT_EQ(replies.at(0).thread, std::this_thread::get_id());

  release.set_value();
  ASSERT_TRUE(replies.wait_for(2));
  EXPECT_EQ(replies.tags(), (std::vector<std::string>{"sync", "async"}));
  EXPECT_TRUE(replies.at(1).reply.ok);
  EXPECT_EQ(replies.at(1).reply.value, "async");
  EXPECT_NE(handler_thread.get_future().get(), std::this_thread::get_id());
}

struct OutcomeCase {
  const char* name;
  const CommandDef* def;
  const char* payload;
  bool ok;
  json value;         // when ok
  std::string error;  // when not ok
  bool handler_runs;
};

std::ostream& operator<<(std::ostream& os, const OutcomeCase& c) {
  return os << c.def->name << " (" << c.name << ") " << c.payload;
}

class DispatchOutcome : public ::testing::TestWithParam<OutcomeCase> {};

// Whatever the handler does, the request gets exactly one reply: its result (nothing becomes
// null), its failure text unchanged, or the first argument failure without running it.
TEST_P(DispatchOutcome, ExactlyOneReply) {
  const OutcomeCase& c = GetParam();
  std::atomic<int> runs{0};
  std::string behaviour = c.name;
  Replies replies;
  dispatch::dispatch_command(
      *c.def,
      [&runs, behaviour](const dispatch::Args&) -> json {
        ++runs;
        if (behaviour == "command failure") throw CommandError("x失败: y");
        if (behaviour == "nothing") return nullptr;
        if (behaviour == "internal exception") throw std::out_of_range("vector index");
        if (behaviour == "foreign throw") throw 42;
        return json::parse(R"({"a": [1, "b"], "c": null})");
      },
      payload(c.payload), replies.to("r"));
  ASSERT_TRUE(replies.wait_for(1));
  std::this_thread::sleep_for(50ms);  // room for a second, wrong reply to show up
  ASSERT_EQ(replies.count(), 1u);
  Reply r = replies.at(0).reply;
  EXPECT_EQ(r.ok, c.ok);
  if (c.ok) {
    EXPECT_EQ(r.value, c.value);
  } else {
    EXPECT_FALSE(r.error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(r.error, c.error);
    }
  }
  EXPECT_EQ(runs.load(), c.handler_runs ? 1 : 0);
}

const json kRecord = json::parse(R"({"a": [1, "b"], "c": null})");
const std::string kMissingTag =
    "invalid args `tag` for command `test_echo_async`: command test_echo_async missing required key tag";

INSTANTIATE_TEST_SUITE_P(
    /* no prefix */, DispatchOutcome,
    ::testing::Values(
        OutcomeCase{"result", &kEchoSync, R"({"tag": "t"})", true, kRecord, "", true},
        OutcomeCase{"result", &kEchoAsync, R"({"tag": "t"})", true, kRecord, "", true},
        OutcomeCase{"nothing", &kEchoSync, R"({"tag": "t"})", true, nullptr, "", true},
        OutcomeCase{"nothing", &kEchoAsync, R"({"tag": "t"})", true, nullptr, "", true},
        OutcomeCase{"command failure", &kEchoSync, R"({"tag": "t"})", false, {}, "x失败: y", true},
        OutcomeCase{"command failure", &kEchoAsync, R"({"tag": "t"})", false, {}, "x失败: y", true},
        OutcomeCase{"internal exception", &kEchoSync, R"({"tag": "t"})", false, {}, "", true},
        OutcomeCase{"internal exception", &kEchoAsync, R"({"tag": "t"})", false, {}, "", true},
        OutcomeCase{"foreign throw", &kEchoSync, R"({"tag": "t"})", false, {}, "", true},
        OutcomeCase{"foreign throw", &kEchoAsync, R"({"tag": "t"})", false, {}, "", true},
        OutcomeCase{"command failure", &kEchoAsync, R"({"tag": 1})", false, {}, "", false},
        OutcomeCase{"command failure", &kEchoAsync, R"({})", false, {}, kMissingTag, false}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) {
      std::string n = std::string(info.param.def->kind == Kind::Sync ? "Sync_" : "Async_") + info.param.name +
                      (info.param.handler_runs ? "" : "_bad_args");
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n + "_" + std::to_string(info.index);
    });

}  // namespace

// ---- argument depth ----------------------------------------------------------------------------

// `levels` arrays or objects inside one another, the innermost holding a number.
json nested(std::size_t levels, bool objects) {
  json value = 1;
  for (std::size_t i = 0; i < levels; ++i) value = objects ? json{{"k", std::move(value)}} : json::array({std::move(value)});
  return value;
}

// A hostile argument nested thousands deep is refused before the handler runs (a config writer
// would otherwise put a file of runaway indentation on disk); a deep but sane one still arrives.
TEST(DispatchDepth, ArgumentsNestedBeyondTheLimitNeverReachTheHandler) {
  const dispatch::CommandDef* def = dispatch::find_command("write_panel_config");
  ASSERT_NE(def, nullptr);
  struct Case {
    std::size_t levels;
    bool objects;
    bool refused;
  };
  // The payload object itself is one level, {"config": …} holds the rest.
  const std::vector<Case> cases = {{10'000, true, true},  {10'000, false, true},
                                   {dispatch::kMaxArgumentDepth, false, true},
                                   {dispatch::kMaxArgumentDepth - 1, false, false}, {3, true, false}};
  for (const Case& c : cases) {
    std::atomic<int> calls{0};
    Replies replies;
    dispatch::dispatch_command(*def, [&calls](const dispatch::Args&) -> ordered_json {
      ++calls;
      return nullptr;
    }, Payload{false, json{{"config", nested(c.levels, c.objects)}}}, replies.to("w"));
    ASSERT_TRUE(replies.wait_for(1));
    Reply r = replies.at(0).reply;
    EXPECT_EQ(calls.load(), c.refused ? 0 : 1) << c.levels;
    EXPECT_EQ(r.ok, !c.refused) << c.levels;
    if (c.refused) {
      EXPECT_EQ(r.error, dispatch::kTooDeepText);
    }
  }
}

// A command that may wait without limit runs on a thread of its own: with more of them waiting
// than the pool has workers, an ordinary asynchronous command is still answered at once.
TEST(DispatchAsync, DedicatedCommandsLeaveThePoolFree) {
  static const CommandDef kWaitDedicated{"test_wait_dedicated", Kind::Dedicated, 0, {{"tag", ArgType::Text}}};
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  Replies replies;
  const unsigned waiting = std::max(4u, std::thread::hardware_concurrency()) + 2;
  for (unsigned i = 0; i < waiting; ++i)
    dispatch::dispatch_command(
        kWaitDedicated,
        [gate](const dispatch::Args& a) -> json {
          gate.wait_for(20s);
          return a.text("tag");
        },
        payload(R"({"tag": "waiting"})"), replies.to("waiting"));
  dispatch::dispatch_command(kEchoAsync, sleep_then_echo, payload(R"({"tag": "quick"})"), replies.to("quick"));
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_EQ(replies.tags(), (std::vector<std::string>{"quick"}));
  release.set_value();
  ASSERT_TRUE(replies.wait_for(waiting + 1));
}

