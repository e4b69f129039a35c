// The stand-in for Hermes Agent that the Hermes commands are tested against: it must refuse what
// the engine refuses, demand the API server key, and stream runs the way the engine does.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "commands/hermes/config.hpp"
#include "core/process.hpp"
#include "tests/unit/hermes/gateway_child.hpp"
#include "tests/unit/hermes/hermes_env.hpp"

namespace {

using hermes_testing::HermesEnv;
namespace fs = std::filesystem;

// Runs the fake as a child process in two ways: run starts a command and collects its exit code
// and output, while FakeGateway holds a server open for the length of a test. The two sides share
// only the Hermes home, the environment and a port. The config and any environment variables
// therefore have to be in place before the child starts, since it gets its port from port_line and
// a copy of the variables. After that, client sends requests and lines_of reads back the logs the
// fake wrote.
const fs::path kFake = hermes_testing::kFakes / "hermes";

class FakeHermes : public ::testing::Test {
 protected:
  HermesEnv env;
  // Picked once per fixture, so the config line, the gateway and the client all agree on it.
  int port = hermes_testing::free_port();

  fs::path config() const { return env.hermes_home() / "config.yaml"; }
  std::string port_line() const { return "api_server_port: " + std::to_string(port) + "\n"; }

  core::ProcessResult run(std::vector<std::string> args, core::Environment extra = {}) {
    core::ProcessRequest p{.program = kFake.string(), .args = std::move(args)};
    // Entries in extra are laid over the request's environment and replace any of the same name.
    for (auto& [k, v] : extra) p.env[k] = v;
    p.timeout = std::chrono::seconds(30);
    return core::run_process(p);
  }
  core::Environment gateway_env(const std::string& key) {
    // Copies this process's environment at the moment of the call, so a ScopedEnv has to be
    // created before it to reach the gateway.
    auto e = core::current_environment();
    e["API_SERVER_KEY"] = key;
    return e;
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(20, 0);
    return c;
  }
  // Reads one JSON value per line. A file that does not exist gives an empty list, so callers
  // check the size before indexing.
  static std::vector<json> lines_of(const fs::path& file) {
    std::vector<json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
};

TEST_F(FakeHermes, GatewayRefusesWhatTheYamlParserRefuses) {
  struct Case {
    const char* name;
    std::string text;
    // A piece of the expected error output. Exit code 1 alone would not tell which problem made
    // the fake refuse.
    const char* complaint;
  } cases[] = {
      {"bare delegation", port_line() + "delegation:\nterminal:\n  backend: local\n", "delegation"},
      {"bare delegation at the end", port_line() + "delegation:", "delegation"},
      {"not YAML", port_line() + "model: [a, b\n", "config.yaml"},
  };
  {
    // Whether the port is open says nothing of the fake: another program may hold it at any time
    // (this one does). A refusal is the status, the complaint and no pid file, which the fake
    // writes once it listens.
    hermes_testing::PortListener bystander(port);
    for (const auto& c : cases) {
      env.write(config(), c.text);
      auto r = run({"gateway", "run"});
      EXPECT_EQ(r.exit_code, 1) << c.name;
      EXPECT_NE(r.err.find(c.complaint), std::string::npos) << c.name << ": " << r.err;
      EXPECT_FALSE(fs::exists(env.hermes_home() / "gateway.pid")) << c.name;
    }
  }
  // The panel's repair makes the first one acceptable.
  env.write(config(), hermes::normalize_hermes_config_yaml_content(port_line() + "delegation:\n"));
  // The bystander went out of scope with the block above, which leaves the port to this gateway.
  hermes_testing::FakeGateway gw(kFake, gateway_env("abcdefg-hijklmn"), port);
  EXPECT_TRUE(fs::exists(env.hermes_home() / "gateway.pid"));
}

TEST_F(FakeHermes, BearerKeyOnApiPathsOnly) {
  env.write(config(), port_line());
  hermes_testing::FakeGateway gw(kFake, gateway_env("abcdefg-hijklmn"), port);
  auto c = client();
  struct Case {
    const char* path;
    httplib::Headers headers;
    // The key is demanded under /api and /v1 but not for /health, and the bare key without "Bearer
    // " is refused. For the unknown run, the answer is 401 without the key and 404 with it, so the
    // key is checked before the run is looked up.
    int status;
  } cases[] = {
      {"/health", {}, 200},
      {"/api/jobs", {}, 401},
      {"/api/jobs", {{"Authorization", "Bearer wrong"}}, 401},
      {"/api/jobs", {{"Authorization", "abcdefg-hijklmn"}}, 401},
      {"/api/jobs", {{"Authorization", "Bearer abcdefg-hijklmn"}}, 200},
      {"/v1/runs/none/events", {}, 401},
      {"/v1/runs/none/events", {{"Authorization", "Bearer abcdefg-hijklmn"}}, 404},
  };
  for (const auto& cs : cases) {
    auto res = c.Get(cs.path, cs.headers);
    // A failed connection gives an empty result, and reading its status would be invalid, so the
    // test stops here.
    ASSERT_TRUE(res) << cs.path;
    EXPECT_EQ(res->status, cs.status) << cs.path << " " << (cs.headers.empty() ? "" : cs.headers.begin()->second);
  }
  auto unauthorized = c.Get("/api/jobs");
  EXPECT_EQ(json::parse(unauthorized->body), json({{"error", "unauthorized"}}));
}

TEST_F(FakeHermes, RunStreamsDeltasToolsAndTheEnd) {
  env.write(config(), port_line());
  const fs::path http_log = env.root() / "http.jsonl";
  // Has to precede the gateway, whose environment is copied when it starts.
  testing_support::ScopedEnv log("FAKE_HERMES_HTTP_LOG", http_log.string());
  hermes_testing::FakeGateway gw(kFake, gateway_env("abcdefg-hijklmn"), port);
  auto c = client();
  const httplib::Headers auth{{"Authorization", "Bearer abcdefg-hijklmn"}};
  auto started = c.Post("/v1/runs", auth, R"({"input":"hello there","session_id":"s1"})", "application/json");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200) << started->body;
  const std::string run_id = json::parse(started->body)["run_id"];

  // Returns once the server has ended the response, so the whole stream can be read from the body
  // afterwards.
  auto events = c.Get("/v1/runs/" + run_id + "/events", auth);
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 200);
  EXPECT_EQ(events->get_header_value("Content-Type"), "text/event-stream");
  std::string output;
  std::vector<std::string> types;
  std::string last;
  std::istringstream in(events->body);
  for (std::string line; std::getline(in, line);) {
    // Blank separators and comment lines of the event stream carry no data and are skipped; the
    // six characters of "data: " are then cut off.
    if (!line.starts_with("data: ")) continue;
    last = line.substr(6);
    // The end marker is not JSON, so the loop has to leave before the parse below.
    if (last == "[DONE]") break;
    json e = json::parse(last);
    types.push_back(e["event"]);
    if (e["event"] == "message.delta") output += e["delta"].get<std::string>();
    if (e["event"] == "run.completed") {
      EXPECT_EQ(e["output"], "Echo: hello there");
    }
  }
  // If the stream broke off early, last would still hold an ordinary event and this check would
  // fail.
  EXPECT_EQ(last, "[DONE]");
  // The deltas joined in order must equal the full output that run.completed reports.
  EXPECT_EQ(output, "Echo: hello there");
  EXPECT_EQ(types.front(), "run.started");
  EXPECT_EQ(types.back(), "run.completed");
  // Only the presence of a tool event is required, not its position.
  EXPECT_NE(std::find(types.begin(), types.end(), "tool.started"), types.end());

  auto requests = lines_of(http_log);
  // The run start and the event request make two entries; the lower bound keeps the indexing below
  // valid and allows for more.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/v1/runs");
  EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer abcdefg-hijklmn");
  // The log stores the body as a string, so it takes a second parse to reach the fields inside.
  EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>())["session_id"], "s1");
}

TEST_F(FakeHermes, ScriptedStreamAndCannedAnswers) {
  env.write(config(), port_line());
  const fs::path scenario = env.root() / "scenario";
  // Sent as it is: CRLF kept, the pause comment included.
  const std::string stream = "data: {\"event\":\"message.delta\",\"delta\":\"Hel\"}\r\n: pause 50\ndata: [DONE]\n";
  env.write(scenario / "run-events.txt", stream);
  // The file name spells out the request: the method, an underscore, then the path with "%" in
  // place of each slash. This one answers GET /v1/runs/r9/events, with the status and the body in
  // separate files.
  env.write(scenario / "http/GET_%v1%runs%r9%events.status", "401");
  env.write(scenario / "http/GET_%v1%runs%r9%events.body", "denied");
  testing_support::ScopedEnv sc("FAKE_HERMES_SCENARIO", scenario.string());
  hermes_testing::FakeGateway gw(kFake, gateway_env(""), port);  // no key: nothing demanded
  auto c = client();
  auto started = c.Post("/v1/runs", R"({"input":"x"})", "application/json");
  ASSERT_TRUE(started);
  const std::string run_id = json::parse(started->body)["run_id"];
  auto events = c.Get("/v1/runs/" + run_id + "/events");
  ASSERT_TRUE(events);
  // The scripted text is served for whatever id the run was given, and the comparison covers every
  // byte, line endings included.
  EXPECT_EQ(events->body, stream);
  // No run r9 was started, so without the canned files this would be an unknown run; the scenario
  // takes precedence.
  auto canned = c.Get("/v1/runs/r9/events");
  ASSERT_TRUE(canned);
  EXPECT_EQ(canned->status, 401);
  EXPECT_EQ(canned->body, "denied");
  // A run start without an input is refused.
  EXPECT_EQ(c.Post("/v1/runs", "{}", "application/json")->status, 400);
}

TEST_F(FakeHermes, JobsAndEcho) {
  env.write(config(), port_line());
  hermes_testing::FakeGateway gw(kFake, gateway_env("abcdefg-hijklmn"), port);
  auto c = client();
  const httplib::Headers auth{{"Authorization", "Bearer abcdefg-hijklmn"}, {"X-Extra", "1"}};
  auto made = c.Post("/api/jobs", auth, R"({"name":"daily","schedule":{"kind":"cron","expr":"0 9 * * *"},"prompt":"hi"})",
                     "application/json");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 200) << made->body;
  const std::string id = json::parse(made->body)["job"]["id"];
  EXPECT_EQ(c.Post("/api/jobs/" + id + "/pause", auth, "", "application/json")->status, 200);
  json list = json::parse(c.Get("/api/jobs", auth)->body);
  ASSERT_EQ(list["jobs"].size(), 1u);
  EXPECT_EQ(list["jobs"][0]["paused"], true);
  // A job can be addressed by its name as well as by its id, which the pause above used.
  EXPECT_EQ(c.Patch("/api/jobs/daily", auth, R"({"prompt":"bye"})", "application/json")->status, 200);
  EXPECT_EQ(json::parse(c.Get("/api/jobs", auth)->body)["jobs"][0]["prompt"], "bye");
  EXPECT_EQ(c.Delete("/api/jobs/" + id, auth)->status, 200);
  // The second delete shows that the first one really removed the job.
  EXPECT_EQ(c.Delete("/api/jobs/" + id, auth)->status, 404);
  EXPECT_EQ(c.Post("/api/jobs", auth, R"({"name":"x"})", "application/json")->status, 400);

  auto echo = c.Put("/api/echo/a?b=1", auth, "raw body", "text/plain");
  ASSERT_TRUE(echo);
  json e = json::parse(echo->body);
  EXPECT_EQ(e["method"], "PUT");
  // The echoed path keeps its query string, and header names come back in lower case.
  EXPECT_EQ(e["path"], "/api/echo/a?b=1");
  EXPECT_EQ(e["headers"]["x-extra"], "1");
  EXPECT_EQ(e["body"], "raw body");
}

TEST_F(FakeHermes, CommandLineRecordsAndSessions) {
  const fs::path log = env.root() / "calls.jsonl";
  // The second variable lists the names to record, separated by spaces. One that is not set is
  // logged as null, so it can be told from an empty value.
  core::Environment extra{{"FAKE_HERMES_LOG", log.string()}, {"FAKE_HERMES_LOG_ENV", "HERMES_HOME NOT_SET"}};
  EXPECT_EQ(run({"version"}, extra).out, "Hermes Agent v0.8.0\n");
  auto calls = lines_of(log);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["argv"], json({"version"}));
  EXPECT_EQ(calls[0]["env"], json({{"HERMES_HOME", env.hermes_home().string()}, {"NOT_SET", nullptr}}));
  EXPECT_TRUE(calls[0]["cwd"].is_string());

  // The two records name their id differently, session_id and id, and the commands below must find
  // both.
  env.write(env.hermes_home() / "sessions.jsonl",
            "{\"session_id\":\"a\",\"source\":\"cli\",\"title\":\"A\"}\n{\"id\":\"b\",\"source\":\"api\"}\n");
  // The fake writes the record out again instead of copying the line, hence the spaces after the
  // colons that the input did not have.
  EXPECT_EQ(run({"sessions", "export", "-", "--source", "api"}).out, "{\"id\": \"b\", \"source\": \"api\"}\n");
  EXPECT_EQ(run({"sessions", "rename", "a", "New title"}).exit_code, 0);
  EXPECT_EQ(run({"sessions", "delete", "b"}).exit_code, 1);  // needs --yes
  // Succeeds only because the refused attempt above left the session in place.
  EXPECT_EQ(run({"sessions", "delete", "b", "--yes"}).exit_code, 0);
  auto missing = run({"sessions", "delete", "zzz", "--yes"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Session not found: zzz\n");
  EXPECT_EQ(run({"sessions", "export", "-"}).out, "{\"session_id\": \"a\", \"source\": \"cli\", \"title\": \"New title\"}\n");

  // Gateway control without a running gateway, then start, status and stop.
  env.write(config(), port_line());
  auto status = run({"gateway", "status"});
  EXPECT_EQ(status.exit_code, 1);
  EXPECT_EQ(status.out, "Gateway is not running\n");
  ASSERT_EQ(run({"gateway", "start"}).exit_code, 0);
  // Checked without waiting, so start must not return until the gateway is listening.
  EXPECT_TRUE(hermes_testing::port_open(port));
  EXPECT_EQ(run({"gateway", "status"}).exit_code, 0);
  EXPECT_EQ(run({"gateway", "stop"}).out, "Gateway stopped\n");
  // The port may stay open briefly after stop has reported, so this polls up to 100 times at 50
  // ms, about five seconds, and ends early once it closes.
  for (int i = 0; i < 100 && hermes_testing::port_open(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(hermes_testing::port_open(port));
}

}  // namespace
