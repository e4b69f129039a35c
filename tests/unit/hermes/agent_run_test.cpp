// `hermes_agent_run` against the fake gateway's scripted streams: what the page receives as events,
// what the command answers, and what the gateway was sent.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "commands/hermes/agent_api.hpp"
#include "core/process.hpp"
#include "tests/unit/hermes/agent_events.hpp"
#include "tests/unit/hermes/gateway_child.hpp"
#include "tests/unit/hermes/hermes_env.hpp"
#include "tests/unit/hermes/invoke_child.hpp"
#include "tests/unit/support/command_test.hpp"

namespace {

using hermes_testing::HermesEnv;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Runs `hermes_agent_run` against a fake gateway process and compares three records of each run:
// the events emitted, the command's reply and the HTTP requests sent. A test writes a script named
// after the run's input, starts the gateway with the scenario folder and log path in its
// environment, and then calls the command with that same input. The command finds the gateway
// through the port in `config.yaml`, so file and process must agree on it. Events pile up in the
// recorder until `take` empties it, and requests pile up in the log file until it is removed.
const fs::path kFake = hermes_testing::kFakes / "hermes";

class HermesAgentRun : public testing_support::CommandTest<json> {
 protected:
  // The members below are built from `env`, so it comes first.
  HermesEnv env;
  int port = hermes_testing::free_port();
  fs::path scenario = env.root() / "scenario";
  fs::path http_log = env.root() / "http.jsonl";
  std::optional<hermes_testing::FakeGateway> gateway;
  // Records only events with this prefix. Being the last member it is destroyed first, so its sink
  // is gone before the gateway is.
  hermes_testing::EventRecorder events{"hermes-run-"};

  void SetUp() override {
    fs::create_directories(scenario / "runs");
    // Written even if no gateway is started, so a test can also meet a port where nobody answers.
    env.write(env.hermes_home() / "config.yaml", "api_server_port: " + std::to_string(port) + "\n");
  }
  // Each gateway gets a port of its own: one just killed may hold its port a moment longer.
  void start_gateway(const std::string& key) {
    // The old process ends before a new port is picked, and the config is rewritten at once, since
    // the command would otherwise still call the old port.
    if (gateway) {
      gateway.reset();
      port = hermes_testing::free_port();
      env.write(env.hermes_home() / "config.yaml", "api_server_port: " + std::to_string(port) + "\n");
    }
    // A copy of this process's environment, so the additions reach the gateway alone.
    auto e = core::current_environment();
    e["API_SERVER_KEY"] = key;
    e["FAKE_HERMES_SCENARIO"] = scenario.string();
    e["FAKE_HERMES_HTTP_LOG"] = http_log.string();
    gateway.emplace(kFake, e, port);
  }
  // `input` becomes a file name, so it has to be usable as one.
  void script(const std::string& input, const json& run_case) {
    env.write(scenario / "runs" / (input + ".json"), run_case.dump());
  }
  // One JSON object per line, in the order received and over all runs so far. A log that does not
  // exist yet gives an empty list.
  std::vector<json> requests() const {
    std::vector<json> out;
    std::ifstream in(http_log);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
};

// "$RUN" in an expected event stands for the id the run got.
json with_run_id(json expected, const std::string& id) {
  // Replacing in the dumped text reaches the id at any depth. It works for ids that need no JSON
  // escaping and hold no "$", which the replacement would read as a group reference.
  std::string text = std::regex_replace(expected.dump(), std::regex("\\$RUN"), id);
  return json::parse(text);
}

TEST_F(HermesAgentRun, RelaysScriptedStreams) {
  env.write(env.hermes_home() / ".env", "API_SERVER_KEY=k1\n");
  start_gateway("k1");
  const std::string delta_hel = R"(data: {"event":"message.delta","delta":"Hel"})";
  struct Case {
    const char* input;
    // A chunk is text or an object: `hex` gives raw bytes, which can cut a character in two, and
    // `pause` makes the stream wait.
    json chunks;
    // "split" cuts inside a word and inside a line, yet must give "Hel" and "lo", and "Hello" as
    // output. "utf8-split" sends e4 and b8ad apart, which together are one character, while a lone
    // ff becomes the replacement character.
    json events;  // after hermes-run-started
    // The reply of a successful run is its id, not the text the agent produced.
    json result;  // {"ok": id-or-text} or {"error": text}
  } cases[] = {
      {"split",
       {"data: {\"event\":\"mess", "age.delta\",\"delta\":\"Hel\"}\ndata: {\"event\":\"message.de",
        "lta\",\"delta\":\"lo\"}\n", "data: [DONE]\n"},
       {{{"event", "hermes-run-delta"}, {"payload", {{"delta", "Hel"}, {"run_id", "$RUN"}}}},
        {{"event", "hermes-run-delta"}, {"payload", {{"delta", "lo"}, {"run_id", "$RUN"}}}},
        {{"event", "hermes-run-done"}, {"payload", {{"output", "Hello"}, {"run_id", "$RUN"}}}}},
       {{"ok", "$RUN"}}},
      {"utf8-split",
       {"data: {\"event\":\"message.delta\",\"delta\":\"", json{{"hex", "e4"}}, json{{"hex", "b8ad"}},
        "\"}\n", "data: {\"event\":\"message.delta\",\"delta\":\"bad ", json{{"hex", "ff"}}, "\"}\n"},
       {{{"event", "hermes-run-delta"}, {"payload", {{"delta", "中"}, {"run_id", "$RUN"}}}},
        {{"event", "hermes-run-delta"}, {"payload", {{"delta", "bad \xEF\xBF\xBD"}, {"run_id", "$RUN"}}}},
        {{"event", "hermes-run-done"}, {"payload", {{"output", "中bad \xEF\xBF\xBD"}, {"run_id", "$RUN"}}}}},
       {{"ok", "$RUN"}}},
      {"crlf",
       {"event: message.delta\r\nid: 7\r\n" + delta_hel + "\r\n\r\n: keep-alive\r\ndata: [DONE]\r\n"},
       {{{"event", "hermes-run-delta"}, {"payload", {{"delta", "Hel"}, {"run_id", "$RUN"}}}},
        {{"event", "hermes-run-done"}, {"payload", {{"output", "Hel"}, {"run_id", "$RUN"}}}}},
       {{"ok", "$RUN"}}},
      {"done-first",
       {"data: [DONE]\n" + delta_hel + "\n"},
       {{{"event", "hermes-run-done"}, {"payload", {{"output", ""}, {"run_id", "$RUN"}}}}},
       {{"ok", "$RUN"}}},
      {"no-done-unterminated",
       {delta_hel + "\n", R"(data: {"event":"message.delta","delta":"lost"})"},
       {{{"event", "hermes-run-delta"}, {"payload", {{"delta", "Hel"}, {"run_id", "$RUN"}}}},
        {{"event", "hermes-run-done"}, {"payload", {{"output", "Hel"}, {"run_id", "$RUN"}}}}},
       {{"ok", "$RUN"}}},
      {"completed-without-output",
       {delta_hel + "\n" + R"(data: {"event":"run.completed"})" + "\n" +
        R"(data: {"event":"message.delta","delta":"after"})" + "\n"},
       {{{"event", "hermes-run-delta"}, {"payload", {{"delta", "Hel"}, {"run_id", "$RUN"}}}},
        {{"event", "hermes-run-done"}, {"payload", {{"output", "Hel"}, {"run_id", "$RUN"}}}}},
       {{"ok", "$RUN"}}},
      {"completed-with-output",
       {delta_hel + "\n" + R"(data: {"event":"run.completed","output":"Final"})" + "\n"},
       {{{"event", "hermes-run-delta"}, {"payload", {{"delta", "Hel"}, {"run_id", "$RUN"}}}},
        {{"event", "hermes-run-done"}, {"payload", {{"output", "Final"}, {"run_id", "$RUN"}}}}},
       {{"ok", "$RUN"}}},
      {"failed-object",
       {R"(data: {"event":"run.failed","error":{"message":"x"}})" "\n" + delta_hel + "\n"},
       {{{"event", "hermes-run-error"}, {"payload", {{"error", "unknown error"}, {"run_id", "$RUN"}}}}},
       {{"error", "Agent run failed: unknown error"}}},
      {"failed-text",
       {R"(data: {"event":"run.failed","error":"model refused"})" "\n"},
       {{{"event", "hermes-run-error"}, {"payload", {{"error", "model refused"}, {"run_id", "$RUN"}}}}},
       {{"error", "Agent run failed: model refused"}}},
      {"kinds",
       {R"(data:{"event":"message.delta","delta":"x"})" "\n"
        R"(data: not json)" "\n"
        R"(data: {"event":"message.delta","delta":5})" "\n"
        R"(data: {"event":"tool.started","tool":"terminal","args":{"z":1,"a":2}})" "\n"
        R"(data: {"event":"tool.error","tool":"terminal"})" "\n"
        R"(data: {"event":"reasoning.available","text":"hm"})" "\n"
        R"(data: {"event":"status"})" "\n"
        R"(data: {"delta":"x"})" "\n"
        R"(data: {"event":7})" "\n"
        "data: [DONE]\n"},
       {{{"event", "hermes-run-tool"}, {"payload", {{"event", "tool.started"}, {"tool", "terminal"}, {"args", {{"z", 1}, {"a", 2}}}}}},
        {{"event", "hermes-run-tool"}, {"payload", {{"event", "tool.error"}, {"tool", "terminal"}}}},
        {{"event", "hermes-run-reasoning"}, {"payload", {{"event", "reasoning.available"}, {"text", "hm"}}}},
        {{"event", "hermes-run-event"}, {"payload", {{"event", "status"}}}},
        {{"event", "hermes-run-event"}, {"payload", {{"delta", "x"}}}},
        {{"event", "hermes-run-event"}, {"payload", {{"event", 7}}}},
        {{"event", "hermes-run-done"}, {"payload", {{"output", ""}, {"run_id", "$RUN"}}}}},
       {{"ok", "$RUN"}}},
  };
  // Only complete lines count: "lost" has no newline and is dropped, though the run still ends
  // well without [DONE]. Nothing after [DONE], `run.completed` or `run.failed` is relayed. The
  // output is the joined deltas unless `run.completed` brings its own, as "Final" replaces "Hel".
  // An error that is not text is reported as "unknown error".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // In "kinds" the first line has no blank after "data:" and yields nothing, like the line that
    // is not JSON and the delta that is a number. Tool and reasoning events go out under names of
    // their own, and other objects, even without an `event`, go out whole as `hermes-run-event`.
    script(c.input, {{"chunks", c.chunks}});
    auto reply = call_async("hermes_agent_run", {{"input", c.input}});
    // Emptying the recorder here keeps one case's events out of the next.
    auto got = events.take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0]["event"], "hermes-run-started");
    // The id is not known beforehand, so it is taken from the first event and put into the
    // expected values.
    const std::string id = got[0]["payload"]["run_id"];
    // Comparing the whole rest of the list also catches extra events and a wrong order.
    EXPECT_EQ(json(std::vector<json>(got.begin() + 1, got.end())), with_run_id(c.events, id));
    const json expected = with_run_id(c.result, id);
    if (expected.contains("ok")) {
      EXPECT_TRUE(reply.ok) << reply.error;
      EXPECT_EQ(reply.value, expected["ok"]);
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.error, expected["error"]);
    }
  }
}

TEST_F(HermesAgentRun, StartAndStreamFailures) {
  start_gateway("");
  struct Case {
    const char* input;
    json run_case;
    // The started event needs an id, so it is missing when the POST fails or its answer holds no
    // usable `run_id`; the number 42 does not count as one.
    bool started;  // whether hermes-run-started comes first
    std::string error;  // the whole text, or its start when it ends in "…"
  } cases[] = {
      {"number-id", {{"start", {{"status", 200}, {"body", R"({"run_id":42})"}}}}, false, "响应中没有 run_id"},
      {"no-id", {{"start", {{"status", 200}, {"body", R"({"id":"r"})"}}}}, false, "响应中没有 run_id"},
      {"not-json", {{"start", {{"status", 200}, {"body", "<html>"}}}}, false, "解析响应失败: …"},
      {"start-500", {{"start", {{"status", 500}, {"body", "boom"}}}}, false, "HTTP 500: boom"},
      {"events-401", {{"events", {{"status", 401}, {"body", R"({"error":"unauthorized"})"}}}}, true,
       R"(SSE HTTP 401: {"error":"unauthorized"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    script(c.input, c.run_case);
    auto reply = call_async("hermes_agent_run", {{"input", c.input}});
    EXPECT_FALSE(reply.ok);
    if (c.error.ends_with("…")) {
      // The ellipsis is three bytes in UTF-8, so cutting 3 leaves just the fixed start of the
      // message.
      EXPECT_TRUE(reply.error.starts_with(c.error.substr(0, c.error.size() - 3))) << reply.error;
    } else {
      EXPECT_EQ(reply.error, c.error);
    }
    auto got = events.take();
    // A refused event stream leaves the started event standing alone: the failure is told only in
    // the reply, with no error or done event.
    ASSERT_EQ(got.size(), c.started ? 1u : 0u);
    if (c.started) EXPECT_EQ(got[0]["event"], "hermes-run-started");
  }
}

// The id goes into the URL percent-encoded, so its slash, blank, "?" and "#" become %2F, %20, %3F
// and %23 and cannot change the path. Events and reply keep the id as the server sent it.
TEST_F(HermesAgentRun, RunIdFromTheServerIsOnePathSegment) {
  start_gateway("");
  struct Case {
    const char* input;
    const char* id;
    const char* path;
  } cases[] = {
      {"created", "r1", "/v1/runs/r1/events"},
      {"odd-id", "../x y?z#", "/v1/runs/..%2Fx%20y%3Fz%23/events"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // A 201 answer to the POST has to count as success too.
    script(c.input, {{"start", {{"status", 201}, {"body", json{{"run_id", c.id}}.dump()}}},
                     {"chunks", {R"(data: {"event":"message.delta","delta":"ok"})" "\n"}}});
    auto reply = call_async("hermes_agent_run", {{"input", c.input}});
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, c.id);
    auto got = events.take();
    // Started, one delta, done; the stream ends without [DONE].
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2]["payload"], json({{"output", "ok"}, {"run_id", c.id}}));
    // The event stream is requested after the POST, so it is the last entry in the log.
    EXPECT_EQ(requests().back()["path"], c.path);
  }
}

TEST_F(HermesAgentRun, RequestBodyAndKey) {
  struct Case {
    const char* name;
    std::string dotenv;
    std::string gateway_key;
    // The arguments have camel-case names and the body snake-case ones; a null argument is left
    // out of the body instead of being sent as null.
    json args;
    json body;
    // Empty when no authorization header may be sent at all.
    std::optional<std::string> auth;
  } cases[] = {
      {"all arguments, first of two keys", "X=1\n  API_SERVER_KEY= first \nAPI_SERVER_KEY=second\n", "first",
       {{"input", "hi"}, {"sessionId", "s1"}, {"conversationHistory", {{{"role", "user"}, {"content", "a"}}}},
        {"instructions", "be brief"}},
       {{"conversation_history", {{{"role", "user"}, {"content", "a"}}}}, {"input", "hi"}, {"instructions", "be brief"},
        {"session_id", "s1"}},
       "Bearer first"},
      {"empty key, nulls absent", "API_SERVER_KEY=\n", "",
       {{"input", "hi"}, {"sessionId", nullptr}, {"conversationHistory", nullptr}, {"instructions", nullptr}},
       {{"input", "hi"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the second case would also count the first one's requests.
    fs::remove(http_log);
    env.write(env.hermes_home() / ".env", c.dotenv);
    // The second case replaces the running gateway, as the key is fixed when the process starts.
    start_gateway(c.gateway_key);
    auto reply = call_async("hermes_agent_run", c.args);
    EXPECT_TRUE(reply.ok) << reply.error;
    events.take();
    auto sent = requests();
    // One POST to start the run and one request for its events; both must carry the key.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["path"], "/v1/runs");
    EXPECT_EQ(json::parse(sent[0]["body"].get<std::string>()), c.body);
    // The body is written with its keys in byte order.
    EXPECT_EQ(sent[0]["body"], c.body.dump());
    EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(sent[0]["headers"]["user-agent"], "Tavlin");
    for (const auto& r : sent) {
      // An empty key must not turn into a header with nothing after "Bearer".
      if (c.auth) EXPECT_EQ(r["headers"]["authorization"], *c.auth);
      else EXPECT_FALSE(r["headers"].contains("authorization")) << r;
    }
  }
}

TEST_F(HermesAgentRun, NoGatewayFailsBeforeAnyEvent) {
  // The config names a port, but no gateway was started on it, so the POST itself fails.
  auto reply = call_async("hermes_agent_run", {{"input", "hi"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.error.starts_with("启动 run 失败: ")) << reply.error;
  EXPECT_TRUE(events.take().empty());
}

// The 300 s limit of a stream, scaled down the way the panel scales its Hermes waits for tests: a
// stream that goes quiet past it fails as a read failure after what it had relayed.
TEST_F(HermesAgentRun, StreamLimitEndsALongRun) {
  start_gateway("");
  // The pause outlasts the scaled limit, so the second delta comes too late.
  script("slow", {{"chunks", {R"(data: {"event":"message.delta","delta":"a"})" "\n", json{{"pause", 4000}},
                              R"(data: {"event":"message.delta","delta":"b"})" "\n"}}});
  // Runs in a program of its own, which gets the time scale through its environment and leaves
  // this process's waits as they are.
  auto r = hermes_testing::invoke_program(
      "hermes_agent_run", {{"input", "slow"}},
      {"PATH=" + env.bin().string() + ":/usr/bin:/bin", "TAVLIN_TEST_HERMES_TIME_SCALE=0.005"});
  EXPECT_EQ(r.result["ok"], false);
  EXPECT_TRUE(r.result["error"].get<std::string>().starts_with("SSE 读取失败: ")) << r.result;
  // 300 s times 0.005 is 1.5 s, and the message gives the limit as 1500 ms.
  EXPECT_NE(r.result["error"].get<std::string>().find("1500"), std::string::npos) << r.result;
  ASSERT_EQ(r.payloads("hermes-run-started").size(), 1u);
  // The first delta was relayed before the limit struck. No done event follows, so the partial
  // text is not passed off as a finished answer.
  EXPECT_EQ(r.payloads("hermes-run-delta").size(), 1u);
  EXPECT_TRUE(r.payloads("hermes-run-done").empty());
}

}  // namespace
