#include "core/http.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/unit/support/local_http.hpp"

namespace {
using core::HttpClient;
using core::HttpClientOptions;
using core::HttpError;
using core::HttpErrorKind;
using core::HttpRequest;
using core::SseEvent;
using testing_support::LocalServer;
using testing_support::ProxyEnvGuard;
using testing_support::RecordingProxy;
using namespace std::chrono_literals;

// A port on 127.0.0.1 with nothing listening.
int closed_port() {
  LocalServer s;
  s.start();
  int port = s.port();
  s.stop();
  return port;
}

HttpClient client(std::chrono::milliseconds timeout = 5s) {
  HttpClientOptions o;
  o.timeout = timeout;
  return HttpClient(o);
}

class Http : public ::testing::Test {
 protected:
  ProxyEnvGuard env_;
};

TEST_F(Http, RequestsCarryMethodHeadersAndBody) {
  LocalServer s;
  s.server.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Echo", req.get_header_value("X-Req"));
    res.set_header("X-Agent", req.has_header("User-Agent") ? req.get_header_value("User-Agent") : "<none>");
    res.set_content("hi", "text/plain");
  });
  s.server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content(req.body + "|" + req.get_header_value("Content-Type"), "text/plain");
  });
  s.server.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("put:" + req.body, "text/plain");
  });
  s.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  s.start();

  auto plain = client();
  auto r = plain.request({.url = s.url("/hello"), .headers = {{"X-Req", "abc"}}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hi");
  EXPECT_EQ(r.header("x-echo"), "abc");  // names compare without case
  EXPECT_EQ(r.header("X-Agent"), "<none>");  // no User-Agent unless asked for
  EXPECT_FALSE(r.header("X-Absent"));

  HttpClientOptions with_agent;
  with_agent.user_agent = "Tavlin/1.0";
  EXPECT_EQ(HttpClient(with_agent).request({.url = s.url("/hello")}).header("X-Agent"), "Tavlin/1.0");

  auto posted = plain.request({.method = "POST", .url = s.url("/echo"),
                               .headers = {{"Content-Type", "application/json"}}, .body = R"({"a":1})"});
  EXPECT_EQ(posted.status, 201);
  EXPECT_EQ(posted.body, R"({"a":1}|application/json)");
  // No form content type is made up when the caller gives none.
  EXPECT_EQ(plain.request({.method = "POST", .url = s.url("/echo"), .body = "x"}).body, "x|");
  EXPECT_EQ(plain.request({.method = "put", .url = s.url("/echo"), .body = "v"}).body, "put:v");

  auto missing = plain.request({.url = s.url("/missing")});  // a status is an answer, not an error
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "nope");
  EXPECT_FALSE(missing.ok());
}

TEST_F(Http, HeadersHoldingLineBreaksOrNulAreRefusedBeforeSending) {
  std::atomic<int> arrived{0};
  LocalServer s;
  s.server.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++arrived;
    res.set_content("hi", "text/plain");
  });
  s.start();
  const core::HttpHeaders bad[] = {
      {{"Authorization", "Bearer k\r\nX-Injected: yes"}},
      {{"Authorization", "Bearer k\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x"}},
      {{"X-Key", "k\nX-Injected: yes"}},
      {{"X-Key", "k\rX-Injected: yes"}},
      {{"X-Key", std::string("k\0tail", 6)}},
      {{"X-Injected: yes\r\nX-Key", "k"}},
      {{"X-Ok", "fine"}, {std::string("X-\0Key", 6), "k"}},
  };
  for (const auto& headers : bad) {
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(headers.back().first + ": " + headers.back().second);
      try {
        client().request({.method = method, .url = s.url("/x"), .headers = headers});
        ADD_FAILURE() << "sent";
      } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::InvalidHeader);
        EXPECT_STREQ(e.what(), "请求头包含非法字符");
      }
    }
  }
  HttpClientOptions agent;
  agent.user_agent = "Tavlin\r\nX-Injected: yes";
  EXPECT_THROW(HttpClient(agent).request({.url = s.url("/x")}), HttpError);
  EXPECT_EQ(arrived.load(), 0);
  // Tabs, spaces, colons and UTF-8 in a value are ordinary text.
  EXPECT_EQ(client().request({.url = s.url("/x"), .headers = {{"X-Key", "a\tb: c 键"}}}).status, 200);
  EXPECT_EQ(arrived.load(), 1);
}

TEST_F(Http, OneClientServesManyThreadsAtOnce) {
  LocalServer s;
  s.server.Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.matches[1].str(), "text/plain");
  });
  s.start();
  auto c = client();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string n = std::to_string(t * 100 + i);
        if (c.request({.url = s.url("/n/" + n)}).body != n) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Http, FollowsRedirectsAndKeepsCredentialsWithTheirHost) {
  LocalServer s;
  s.server.Get("/final", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " auth=" + req.get_header_value("Authorization"), "text/plain");
  });
  s.server.Post("/see-other", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/final", 303);
  });
  s.server.Get("/elsewhere", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://localhost:" + std::to_string(s.port()) + "/final", 302);
  });
  s.server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  s.start();

  auto c = client();
  auto r = c.request({.method = "POST", .url = s.url("/see-other"), .headers = {{"Authorization", "Bearer t"}}, .body = "{}"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "GET auth=Bearer t");  // same host: the header stays
  EXPECT_EQ(r.final_url, s.url("/final"));

  auto moved = c.request({.url = s.url("/elsewhere"), .headers = {{"Authorization", "Bearer t"}}});
  EXPECT_EQ(moved.body, "GET auth=");  // another host: the credentials are dropped

  try {
    c.request({.url = s.url("/loop")});
    FAIL() << "a redirect loop must fail";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::Redirects);
  }
}

TEST_F(Http, TotalTimeLimitEndsASlowRequest) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  LocalServer s;
  s.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, 10s, [&] { return release; });
    res.set_content("late", "text/plain");
  });
  s.start();

  auto started = std::chrono::steady_clock::now();
  try {
    client(300ms).request({.url = s.url("/slow")});
    ADD_FAILURE() << "the request should have timed out";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
    EXPECT_STREQ(e.what(), "timed out after 300 ms");
  }
  // Generous bound: only shows the limit was applied, not the handler's 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // A per-request limit replaces the client's.
  try {
    client(60s).request({.url = s.url("/slow"), .timeout = 200ms});
    ADD_FAILURE() << "the request should have timed out";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
}

TEST_F(Http, FailuresNameTheCauseWithoutSecrets) {
  int port = closed_port();
  try {
    client().request({.url = "http://alice:hunter2@127.0.0.1:" + std::to_string(port) + "/p?token=abc123"});
    FAIL() << "nothing listens there";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::Connect);
    EXPECT_EQ(std::string(e.what()), "could not connect to 127.0.0.1:" + std::to_string(port) + ": connection refused");
  }
  for (const char* bad : {"ftp://127.0.0.1/x", "not a url", "http://user:hunter2@/?key=abc123"}) {
    try {
      client().request({.url = bad});
      ADD_FAILURE() << bad;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::InvalidUrl) << bad;
      EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("abc123"), std::string::npos) << e.what();
    }
  }
}

TEST_F(Http, CertificatesAreVerified) {
  // A server with a freshly made self-signed certificate: no system root vouches for it.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
  httplib::SSLServer tls(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  tls.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
  int port = tls.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(1ms);

  try {
    client().request({.url = "https://127.0.0.1:" + std::to_string(port) + "/"});
    ADD_FAILURE() << "an untrusted certificate must be refused";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::Tls);
    EXPECT_EQ(std::string(e.what()).rfind("TLS error with 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << e.what();
  }
  tls.stop();
  serving.join();
}

TEST_F(Http, BodyLimitIsEnforcedOnlyWhenAsked) {
  LocalServer s;
  s.server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'x'), "application/octet-stream");
  });
  s.start();
  EXPECT_EQ(client().request({.url = s.url("/big")}).body.size(), 100000u);
  try {
    client().request({.url = s.url("/big"), .max_body_bytes = 1000});
    FAIL() << "the body is larger than allowed";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::TooLarge);
  }
}

// ---- server-sent events -----------------------------------------------------------------------

std::vector<SseEvent> parse_in_pieces(const std::string& stream, std::size_t piece) {
  core::SseParser parser;
  std::vector<SseEvent> events;
  auto collect = [&](const SseEvent& e) {
    events.push_back(e);
    return true;
  };
  for (std::size_t i = 0; i < stream.size(); i += piece) parser.feed(stream.substr(i, piece), collect);
  parser.finish(collect);
  return events;
}

TEST(HttpSseParser, FieldsLineEndingsAndChunking) {
  const std::string stream =
      "\xEF\xBB\xBF: a comment\r\n"
      "event: greet\r\n"
      "data: first line\r\n"
      "data:second line\r\n"
      "id: 7\r\n"
      "\r\n"
      "data: {\"n\":2}\r"  // a bare CR ends a line too
      "\r"
      "event: ignored\n"
      "\n"  // no data: nothing is delivered and the event name is forgotten
      "data\n"
      "\n"  // a data field without a colon holds an empty line
      "data:  two spaces\n"
      "id\n"
      "\n"
      "data: unterminated";  // delivered when the stream ends
  for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
    auto ev = parse_in_pieces(stream, piece);
    ASSERT_EQ(ev.size(), 5u) << "piece " << piece;
    EXPECT_EQ(ev[0].event, "greet");
    EXPECT_EQ(ev[0].data, "first line\nsecond line");
    EXPECT_EQ(ev[0].id, "7");
    EXPECT_EQ(ev[1].event, "");
    EXPECT_EQ(ev[1].data, "{\"n\":2}");
    EXPECT_EQ(ev[1].id, "7");  // the last id carries on
    EXPECT_EQ(ev[2].data, "");
    EXPECT_EQ(ev[3].data, " two spaces");  // only the first blank after the colon goes
    EXPECT_EQ(ev[3].id, "");  // an empty id field resets it
    EXPECT_EQ(ev[4].data, "unterminated") << "piece " << piece;
  }
}

TEST_F(Http, StreamsEventsAsTheyArriveAndStopsOnRequest) {
  std::atomic<int> sent{0};
  std::atomic<bool> client_gone{false};
  LocalServer s;
  s.server.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Accept", req.get_header_value("Accept"));
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      int n = sent.load();
      if (n >= 200) {
        sink.done();
        return true;
      }
      std::string ev = "event: tick\ndata: " + std::to_string(n) + "\ndata: more\n\n";
      if (!sink.write(ev.data(), ev.size())) {
        client_gone = true;
        return false;
      }
      sent = n + 1;
      std::this_thread::sleep_for(20ms);
      return true;
    });
  });
  s.server.Get("/finite", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("data: a\n\ndata: b\n\n", "text/event-stream");
  });
  s.server.Get("/denied", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content("{\"error\":\"invalid key\"}\n", "application/json");
  });
  s.start();

  auto c = client(10s);
  std::vector<std::string> got;
  c.stream_sse({.url = s.url("/events")}, [&](const SseEvent& e) {
    EXPECT_EQ(e.event, "tick");
    got.push_back(e.data);
    return got.size() < 3;
  });
  ASSERT_EQ(got, (std::vector<std::string>{"0\nmore", "1\nmore", "2\nmore"}));
  EXPECT_LT(sent.load(), 200);  // stopped long before the server ran out of events

  std::vector<std::string> all;
  c.stream_sse({.url = s.url("/finite")}, [&](const SseEvent& e) {
    all.push_back(e.data);
    return true;
  });
  EXPECT_EQ(all, (std::vector<std::string>{"a", "b"}));

  try {
    c.stream_sse({.url = s.url("/denied")}, [](const SseEvent&) { return true; });
    FAIL() << "a 401 must fail";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::Status);
    EXPECT_EQ(e.status(), 401);
    EXPECT_STREQ(e.what(), "HTTP 401: {\"error\":\"invalid key\"}");
  }
}

// ---- proxies ------------------------------------------------------------------------------------

class HttpProxy : public Http {
 protected:
  void SetUp() override {
    direct_.server.Get("/.*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("direct", "text/plain");
    });
    direct_.start();
  }
  std::string direct_url() const { return direct_.url("/x"); }

  LocalServer direct_;
  RecordingProxy proxy_a_{"via-a"};
  RecordingProxy proxy_b_{"via-b"};
};

TEST_F(HttpProxy, ConfiguredProxyCarriesAllButBypassedHosts) {
  HttpClientOptions o;
  o.proxy = proxy_a_.address();  // no scheme: plain HTTP to the proxy
  o.bypass = [](const std::string& host) { return host == "127.0.0.1" || host == "::1"; };
  env_.set("HTTP_PROXY", "http://" + proxy_b_.address());  // ignored once a proxy is configured
  env_.set("NO_PROXY", "proxied.example");
  HttpClient c(o);

  EXPECT_EQ(c.request({.url = "http://proxied.example/a?b=1"}).body, "via-a");
  EXPECT_EQ(c.request({.url = direct_url()}).body, "direct");
  EXPECT_EQ(proxy_a_.seen(), (std::vector<std::string>{"GET http://proxied.example/a?b=1"}));
  EXPECT_EQ(proxy_a_.hosts(), (std::vector<std::string>{"proxied.example"}));
  EXPECT_TRUE(proxy_b_.seen().empty());

  // TLS requests go through the proxy as well, as a tunnel the stand-in does not open.
  EXPECT_THROW(c.request({.url = "https://proxied.example/"}), HttpError);
  auto seen = proxy_a_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "CONNECT proxied.example:443");
}

TEST_F(HttpProxy, AProxyAddressThatIsNoUrlMeansDirect) {
  HttpClientOptions o;
  o.proxy = "http://[not-a-host";
  env_.set("http_proxy", "http://" + proxy_b_.address());
  // 0.0.0.0 is not bypassed by anyone and still reaches this machine's own server.
  auto r = HttpClient(o).request({.url = "http://0.0.0.0:" + std::to_string(direct_.port()) + "/x"});
  EXPECT_EQ(r.body, "direct");
  EXPECT_TRUE(proxy_b_.seen().empty());
}

TEST_F(HttpProxy, EnvironmentDiscoveryInBothLetterCases) {
  struct Case {
    std::vector<std::pair<const char*, std::string>> vars;
    std::string url;
    std::string expect;
  };
  const std::string a = "http://" + proxy_a_.address();
  const std::string b = "http://" + proxy_b_.address();
  const std::string local_url = "http://localhost:" + std::to_string(direct_.port()) + "/x";
  const std::vector<Case> cases = {
      {{{"HTTP_PROXY", a}}, "http://proxied.example/", "via-a"},
      {{{"http_proxy", b}}, "http://proxied.example/", "via-b"},
      {{{"http_proxy", b}, {"HTTP_PROXY", a}}, "http://proxied.example/", "via-b"},  // lower case first
      {{{"ALL_PROXY", proxy_a_.address()}}, "http://proxied.example/", "via-a"},
      {{{"HTTPS_PROXY", a}}, direct_url(), "direct"},  // only for https URLs
      {{{"HTTP_PROXY", a}}, direct_url(), "via-a"},    // nothing is bypassed by itself
      {{{"HTTP_PROXY", a}, {"NO_PROXY", "example.org, 127.0.0.1"}}, direct_url(), "direct"},
      {{{"HTTP_PROXY", a}, {"no_proxy", "127.0.0.0/8"}}, direct_url(), "direct"},
      {{{"HTTP_PROXY", a}, {"no_proxy", "*"}}, direct_url(), "direct"},
      {{{"HTTP_PROXY", a}, {"NO_PROXY", ".localhost"}}, local_url, "direct"},  // a suffix
      {{{"HTTP_PROXY", a}, {"NO_PROXY", "host"}}, local_url, "via-a"},  // only at a dot
      {{{"HTTP_PROXY", a}, {"NO_PROXY", "10.0.0.0/8,::1"}}, direct_url(), "via-a"},
  };
  for (const auto& c : cases) {
    ProxyEnvGuard scope;
    for (const auto& [k, v] : c.vars) scope.set(k, v);
    HttpClient client{HttpClientOptions{}};
    std::string label = c.url + " with " + c.vars.front().first + (c.vars.size() > 1 ? "+" : "");
    EXPECT_EQ(client.request({.url = c.url}).body, c.expect) << label;
  }

  // Discovery switched off: the environment is ignored.
  ProxyEnvGuard scope;
  scope.set("HTTP_PROXY", a);
  HttpClientOptions off;
  off.env_proxy_discovery = false;
  EXPECT_EQ(HttpClient(off).request({.url = direct_url()}).body, "direct");

  // The environment is read when the client is built.
  HttpClient before{HttpClientOptions{}};
  scope.set("HTTP_PROXY", b);
  EXPECT_EQ(before.request({.url = direct_url()}).body, "via-a");
}

// ---- masking ----------------------------------------------------------------------------------

TEST(HttpMaskUrl, HidesCredentialsAndSecretParameters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://example.com/path?q=1", "https://example.com/path?q=1"},
      {"https://user:pass@example.com/x", "https://***@example.com/x"},
      {"https://token@example.com", "https://***@example.com"},
      {"https://h/p?key=abc&q=x&token=t1", "https://h/p?key=***&q=x&token=***"},
      {"https://h/p?API_KEY=abc&apiKey=d&access_token=e&password=f&secret=g", "https://h/p?API_KEY=***&apiKey=***&access_token=***&password=***&secret=***"},
      {"https://h/p?x-api-key=abc&client_secret=s&monkey=banana", "https://h/p?x-api-key=***&client_secret=***&monkey=banana"},
      {"https://h/cb#access_token=abc&state=1", "https://h/cb#access_token=***&state=1"},
      {"https://h/p#frag?key=notaquery", "https://h/p#frag?key=***"},
      {"https://h/p?key=&token", "https://h/p?key=&token"},
      {"http://a@b@h:8080/?k=1", "http://***@h:8080/?k=1"},
      {"not a url?password=x", "not a url?password=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::mask_url(c.in), c.out) << c.in;
}

TEST(HttpPublicAddress, OnlyPublicAddressesPass) {
  for (const char* ip : {"1.1.1.1", "8.8.8.8", "93.184.216.34", "172.32.0.1", "100.128.0.1", "169.253.1.1",
                         "2606:4700::1111", "::ffff:8.8.8.8"}) {
    EXPECT_TRUE(core::is_public_address(ip)) << ip;
  }
  for (const char* ip : {"127.0.0.1", "127.255.0.9", "0.0.0.0", "10.0.0.1", "172.16.0.1", "172.31.255.255",
                         "192.168.0.1", "169.254.169.254", "100.64.0.1", "224.0.0.1", "255.255.255.255",
                         "::1", "::", "fe80::1", "fc00::1", "fd12:3456::1", "ff02::1", "::ffff:127.0.0.1",
                         "::ffff:10.0.0.1", "localhost", "example.com", ""}) {
    EXPECT_FALSE(core::is_public_address(ip)) << ip;
  }
}

TEST(HttpUrlHost, LowerCasedWithoutBrackets) {
  EXPECT_EQ(core::url_host("http://EXAMPLE.com:80/x"), "example.com");
  EXPECT_EQ(core::url_host("http://[::1]:8080/"), "::1");
  EXPECT_EQ(core::url_host("https://u:p@10.0.0.1/"), "10.0.0.1");
  EXPECT_FALSE(core::url_host("no url"));
}

}  // namespace
