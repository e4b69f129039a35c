// `hermes_api_proxy` against the fake gateway: the request it sends (method, body, headers, key),
// how replies become results or errors, and the paths it refuses to send at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "commands/hermes/agent_api.hpp"
#include "core/limits.hpp"
#include "core/process.hpp"
#include "tests/unit/hermes/gateway_child.hpp"
#include "tests/unit/hermes/hermes_env.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/local_http.hpp"

namespace {

using hermes_testing::HermesEnv;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Drives the hermes_api_proxy command against a fake gateway process and checks both ends of the
// exchange. SetUp writes the port and key into the Hermes home, start_gateway launches the fake on
// that same port, and the command then finds it through those files. What was sent is judged from
// the echo replies and from the request log, which also proves that a refused call sent nothing.
// Replies for error handling are scripted with answer. The size limit test uses its own in-process
// server, and the timeout test calls proxy_timeout directly.
const fs::path kFake = hermes_testing::kFakes / "hermes";

class HermesApiProxy : public testing_support::CommandTest<json> {
 protected:
  HermesEnv env;
  // Chosen once per test, because the config file and the fake gateway must agree on it.
  int port = hermes_testing::free_port();
  fs::path scenario = env.root() / "scenario";
  fs::path http_log = env.root() / "http.jsonl";
  // Empty until start_gateway runs, so a test can also leave the port without a listener. Being
  // the last member, it is destroyed first, before env.
  std::optional<hermes_testing::FakeGateway> gateway;

  void SetUp() override {
    fs::create_directories(scenario / "http");
    env.write(env.hermes_home() / "config.yaml", "api_server_port: " + std::to_string(port) + "\n");
    env.write(env.hermes_home() / ".env", "API_SERVER_KEY=sekrit\n");
  }
  // The variables go into a copy of the environment that is handed to the child, so the test
  // process keeps its own. The key is the one the gateway accepts; it matches the .env written by
  // SetUp unless a test changes either.
  void start_gateway(const std::string& key = "sekrit") {
    auto e = core::current_environment();
    e["API_SERVER_KEY"] = key;
    e["FAKE_HERMES_SCENARIO"] = scenario.string();
    e["FAKE_HERMES_HTTP_LOG"] = http_log.string();
    gateway.emplace(kFake, e, port);
  }
  // A canned answer of the fake for METHOD and path.
  void answer(const std::string& method, const std::string& path, int status, const std::string& body) {
    // A slash cannot be part of a file name, so GET with /api/list becomes GET_%api%list.status
    // and GET_%api%list.body.
    std::string key = path;
    std::replace(key.begin(), key.end(), '/', '%');
    env.write(scenario / "http" / (method + "_" + key + ".status"), std::to_string(status));
    env.write(scenario / "http" / (method + "_" + key + ".body"), body);
  }
  // Counts log lines, one per request. If the log does not exist yet, the stream fails to open and
  // the count is 0.
  size_t requests_seen() const {
    std::ifstream in(http_log);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
};

TEST_F(HermesApiProxy, MethodAndBodyRules) {
  start_gateway();
  // The method is upper-cased before sending, and the path keeps its query string. A GET loses its
  // body, while the other methods pass theirs on unparsed. The JSON content type is added only
  // when a body is sent, even if that body is not JSON.
  struct Case {
    json args;
    const char* method;         // as the gateway saw it
    const char* body;
    bool content_type;
  } cases[] = {
      {{{"method", "get"}, {"path", "/api/echo?x=1"}, {"body", "{\"a\":1}"}}, "GET", "", false},
      {{{"method", "Patch"}, {"path", "/api/echo/p"}, {"body", "{\"a\":1}"}}, "PATCH", "{\"a\":1}", true},
      {{{"method", "POST"}, {"path", "/api/echo"}}, "POST", "", false},
      {{{"method", "post"}, {"path", "/api/echo"}, {"body", "not json, sent as it is"}}, "POST",
       "not json, sent as it is", true},
      {{{"method", "put"}, {"path", "/api/echo"}, {"body", ""}}, "PUT", "", true},
      {{{"method", "delete"}, {"path", "/api/echo/d"}, {"body", "[]"}}, "DELETE", "[]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    json got = ok_async("hermes_api_proxy", c.args);
    EXPECT_EQ(got["method"], c.method);
    EXPECT_EQ(got["path"], c.args["path"]);
    EXPECT_EQ(got["body"], c.body);
    EXPECT_EQ(got["headers"].contains("content-type"), c.content_type) << got;
    if (c.content_type) EXPECT_EQ(got["headers"]["content-type"], "application/json");
    EXPECT_EQ(got["headers"]["authorization"], "Bearer sekrit");
    EXPECT_EQ(got["headers"]["user-agent"], "Tavlin");
  }
  // The error repeats the method as the caller spelled it, so options stays in lower case.
  for (const char* method : {"HEAD", "options", "TRACE"}) {
    EXPECT_EQ(error_async("hermes_api_proxy", {{"method", method}, {"path", "/api/echo"}}),
              std::string("不支持的方法: ") + method);
  }
  // Equality with the number of table rows shows that the three refused methods never reached the
  // gateway.
  EXPECT_EQ(requests_seen(), std::size(cases));
}

TEST_F(HermesApiProxy, RepliesAndErrors) {
  start_gateway();
  answer("GET", "/api/none", 204, "");
  answer("GET", "/api/list", 200, "[1,2]");
  answer("GET", "/api/text", 200, "plain words");
  answer("GET", "/api/gone", 404, R"({"error":"job not found","message":"other"})");
  answer("GET", "/api/deep", 422, R"({"error":{"message":"schedule is invalid","code":1}})");
  answer("GET", "/api/html", 502, "<html><body>Bad gateway</body></html>");
  answer("GET", "/api/numeric", 500, R"({"error":5})");
  answer("GET", "/api/redirect", 304, "");
  // A JSON reply is returned as it is and other text is wrapped under raw; 304 counts as success.
  // For failures, a string in error comes first, ahead of message, then error.message. If neither
  // is text, as with {"error":5}, the whole body becomes the error.
  struct Case {
    const char* path;
    json value;        // the result, when it succeeds
    const char* error;  // else the failure text
  } cases[] = {
      {"/api/none", {{"raw", ""}}, nullptr},
      {"/api/list", {1, 2}, nullptr},
      {"/api/text", {{"raw", "plain words"}}, nullptr},
      {"/api/redirect", {{"raw", ""}}, nullptr},
      {"/api/gone", nullptr, "job not found"},
      {"/api/deep", nullptr, "schedule is invalid"},
      {"/api/html", nullptr, "<html><body>Bad gateway</body></html>"},
      {"/api/numeric", nullptr, R"({"error":5})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A null error marks a row that should succeed; its value is compared instead.
    if (c.error) EXPECT_EQ(error_async("hermes_api_proxy", {{"method", "GET"}, {"path", c.path}}), c.error);
    else EXPECT_EQ(ok_async("hermes_api_proxy", {{"method", "GET"}, {"path", c.path}}), c.value);
  }
}

TEST_F(HermesApiProxy, KeyFromTheHermesEnvFile) {
  start_gateway();
  // A key the gateway does not accept gets the gateway's own error text back.
  env.write(env.hermes_home() / ".env", "API_SERVER_KEY=wrong\n");
  EXPECT_EQ(error_async("hermes_api_proxy", {{"method", "GET"}, {"path", "/api/jobs"}}), "unauthorized");
  // No key line: no Authorization header at all.
  env.write(env.hermes_home() / ".env", "OTHER=1\nAPI_SERVER_KEY_OLD=x\n");
  // API_SERVER_KEY_OLD begins with the wanted name but must not be taken for it. The .env file
  // changed between the two calls, so the key has to be read again for each request.
  EXPECT_EQ(error_async("hermes_api_proxy", {{"method", "GET"}, {"path", "/api/jobs"}}), "unauthorized");
  std::ifstream in(http_log);
  std::vector<json> seen;
  for (std::string line; std::getline(in, line);) seen.push_back(json::parse(line));
  // The entries are indexed below, so the test must stop here if there are fewer than two.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer wrong");
  EXPECT_FALSE(seen[1]["headers"].contains("authorization")) << seen[1];
}

TEST_F(HermesApiProxy, PageHeaders) {
  start_gateway();
  // Only headers with string values are forwarded, so the number and the null are dropped. Headers
  // that the proxy or the HTTP client controls cannot be replaced by the page, and the lower-case
  // authorization shows that letter case does not get round this.
  json got = ok_async("hermes_api_proxy", {{"method", "GET"},
                                           {"path", "/api/echo"},
                                           {"headers",
                                            {{"X-Zeta", "z"},
                                             {"X-Alpha", "a"},
                                             {"X-Number", 5},
                                             {"X-Null", nullptr},
                                             {"Host", "elsewhere.example"},
                                             {"authorization", "Bearer stolen"},
                                             {"Content-Length", "99"},
                                             {"Transfer-Encoding", "chunked"},
                                             {"Connection", "upgrade"}}}});
  const json& h = got["headers"];
  EXPECT_EQ(h["x-alpha"], "a");
  EXPECT_EQ(h["x-zeta"], "z");
  EXPECT_FALSE(h.contains("x-number"));
  EXPECT_FALSE(h.contains("x-null"));
  EXPECT_EQ(h["host"], "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(h["authorization"], "Bearer sekrit");
  EXPECT_FALSE(h.contains("transfer-encoding"));
  // The client may send no Connection header at all (reading a missing key of a const json is
  // undefined behaviour).
  EXPECT_NE(h.value("connection", ""), "upgrade");

  // Not a JSON object: ignored.
  EXPECT_EQ(ok_async("hermes_api_proxy", {{"method", "GET"}, {"path", "/api/echo"}, {"headers", {"X-A", "b"}}})["method"],
            "GET");

  const size_t before = requests_seen();
  // Each entry would break the request's header lines: a line break in the value, one in the name,
  // a NUL byte, and a blank in the name. The explicit length 3 keeps the text after the NUL.
  for (const json& bad : {json{{"X-Evil", "a\r\nX-Injected: 1"}}, json{{"X-Evil\nX", "a"}},
                          json{{"X-Nul", std::string("a\0b", 3)}}, json{{"Bad Name", "a"}}}) {
    SCOPED_TRACE(bad.dump());
    const std::string e = error_async("hermes_api_proxy", {{"method", "POST"}, {"path", "/api/echo"}, {"headers", bad}});
    EXPECT_TRUE(e.starts_with("Gateway 请求失败: ")) << e;
  }
  // An unchanged count shows that the bad headers were caught before a request went out.
  EXPECT_EQ(requests_seen(), before);
}

TEST_F(HermesApiProxy, PathsThatLeaveTheGatewayAreRefused) {
  start_gateway();
  // A server that must never see the request (or the key).
  testing_support::LocalServer other;
  int hits = 0;
  other.server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{}", "application/json");
  });
  other.start();
  const std::string at_host = "@127.0.0.1:" + std::to_string(other.port()) + "/x";
  // The remaining paths lack a leading slash or carry a line break or NUL; length 7 keeps the part
  // after the NUL.
  for (const std::string& path : {at_host, std::string("api/jobs"), std::string(""), std::string("/api/jobs\r\nX: 1"),
                                  std::string("/api/jobs\n"), std::string("/api\0/x", 7)}) {
    SCOPED_TRACE(path);
    const std::string e = error_async("hermes_api_proxy", {{"method", "GET"}, {"path", path}});
    EXPECT_TRUE(e.starts_with("无效的路径: ")) << e;
  }
  EXPECT_EQ(error_async("hermes_api_proxy", {{"method", "GET"}, {"path", at_host}}), "无效的路径: " + at_host);
  EXPECT_EQ(hits, 0);
  EXPECT_EQ(requests_seen(), 0u);
  // A second slash stays a path of the gateway's.
  EXPECT_EQ(ok_async("hermes_api_proxy", {{"method", "GET"}, {"path", "//api/echo"}})["method"], "GET");
}

TEST_F(HermesApiProxy, GatewayDown) {
  // The gateway was not started, so the connection to the configured port fails.
  const std::string e = error_async("hermes_api_proxy", {{"method", "GET"}, {"path", "/api/jobs"}});
  EXPECT_TRUE(e.starts_with("Gateway 请求失败: ")) << e;
}

// An answer past the relay's limit is refused as it arrives, whether its length is announced or
// it is sent in chunks without end; one just below the limit is still relayed.
TEST_F(HermesApiProxy, AnswersPastTheLimitAreRefused) {
  testing_support::LocalServer server;
  // Static storage lets the lambdas without a capture use it. One block is 65536 bytes, so the
  // large answers are built without holding them in memory.
  static const std::string spaces(1 << 16, ' ');
  const std::uint64_t limit = core::limits::kProxiedBodyBytes;
  server.server.Get("/api/big", [&](const httplib::Request&, httplib::Response& res) {
    // The announced length is one byte over the limit, the smallest size that has to be refused.
    res.set_content_provider(limit + 1, "application/json", [](size_t, size_t length, httplib::DataSink& sink) {
      return sink.write(spaces.data(), std::min(length, spaces.size()));
    });
  });
  server.server.Get("/api/endless", [](const httplib::Request&, httplib::Response& res) {
    // The sink is never told that the data is done, so this answer ends only when the client gives
    // up.
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      return sink.write(spaces.data(), spaces.size());
    });
  });
  server.server.Get("/api/fits", [&](const httplib::Request&, httplib::Response& res) {
    // Sends exactly limit bytes: [1] and then blanks. Blanks after a JSON value are allowed, so
    // the reply still parses to [1], and the limit itself is shown to be accepted.
    res.set_content_provider(limit, "application/json", [](size_t offset, size_t length, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("[1]", 3);
      return sink.write(spaces.data(), std::min(length, spaces.size()));
    });
  });
  server.start();
  env.write(env.hermes_home() / "config.yaml", "api_server_port: " + std::to_string(server.port()) + "\n");
  for (const char* path : {"/api/big", "/api/endless"}) {
    EXPECT_EQ(error_async("hermes_api_proxy", {{"method", "GET"}, {"path", path}}), "Gateway 请求失败: 响应超过 64 MiB")
        << path;
  }
  EXPECT_EQ(ok_async("hermes_api_proxy", {{"method", "GET"}, {"path", "/api/fits"}}), json::array({1}));
}

TEST(HermesProxyTimeout, ModelPathsGetTheLongLimit) {
  struct Case {
    const char* path;
    long long ms;
  } cases[] = {
      {"/v1/chat/completions", 120000}, {"/api/x?next=/responses", 120000}, {"/v1/responses", 120000},
      {"/api/jobs", 30000},             {"/v1/chat/complete", 30000},       {"/responses-ish", 120000},
  };
  // The match looks anywhere in the text, query included: /api/x?next=/responses and
  // /responses-ish both get 120000 ms. /v1/chat/complete is not a full match for completions and
  // stays at 30000 ms.
  for (const auto& c : cases) EXPECT_EQ(hermes::proxy_timeout(c.path).count(), c.ms) << c.path;
}

}  // namespace
