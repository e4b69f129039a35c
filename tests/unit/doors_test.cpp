// The headless HTTP door and the command-line door, driven from outside: the built program runs as
// a child process with a temporary home, exactly as browser tests and scripts start it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/events.hpp"
#include "core/runtime.hpp"
#include "shell/doors.hpp"
#include "tests/unit/support/program_child.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using testing_support::parse_ready_line;
using Child = testing_support::ProgramChild;

// A fresh HOME with an OpenClaw directory inside, removed at the end.
struct TempHome {
  // This member holds the folder for as long as the object lives, so a child started with env()
  // has to end before its TempHome is destroyed.
  testing_support::TempDir root;
  TempHome() {
    fs::create_directories(root.path() / "home");
    fs::create_directories(root.path() / "openclaw");
  }
  // The two folders are siblings under root: OPENCLAW_DIR does not lie inside HOME, so the child
  // finds it through the variable.
  std::vector<std::string> env() const {
    return {"HOME=" + (root.path() / "home").string(), "OPENCLAW_DIR=" + (root.path() / "openclaw").string()};
  }
};

// ---- headless door ---------------------------------------------------------------------------

class HeadlessDoor : public ::testing::Test {
 protected:
  // One child serves the whole suite, so what one test writes into the home is still there for the
  // tests after it. The port and token are known only from the ready line, which therefore has to
  // be read before any request is made.
  static void SetUpTestSuite() {
    home_ = new TempHome();
    child_ = new Child({"--serve"}, home_->env());
    auto line = child_->read_line();
    ASSERT_TRUE(line) << "no ready line";
    auto ready = parse_ready_line(*line);
    ASSERT_TRUE(ready) << *line;
    port_ = ready->port;
    token_ = ready->token;
  }
  static void TearDownTestSuite() {
    // The child goes first, because its process still uses the folders that home_ removes.
    delete child_;
    delete home_;
    child_ = nullptr;
    home_ = nullptr;
  }

  // Each call gets a new client and with it a new connection, so tests do not depend on one
  // another's connection state. The 20 s read timeout turns a door that hangs into a failed result
  // instead of a stuck test run.
  static httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(20, 0);
    c.set_tcp_nodelay(true);
    return c;
  }

  // Sends the suite's token unless `extra` names the same header, so a test states only what
  // differs from a good call. The content type is passed to Post on its own and is not part of
  // `extra`.
  static httplib::Result call(const std::string& command, const std::string& body,
                              httplib::Headers extra = {},
                              const std::string& content_type = "application/json") {
    httplib::Headers headers{{"X-Tavlin-Token", token_}};
    for (auto& [k, v] : extra) {
      // Headers is a multimap: without the erase, both the good token and the test's value would
      // be sent. With it, {"X-Tavlin-Token", ""} leaves exactly one, empty, token header.
      headers.erase(k);
      headers.emplace(k, v);
    }
    return client().Post(("/__api/" + command).c_str(), headers, body, content_type.c_str());
  }

  static inline TempHome* home_ = nullptr;
  static inline Child* child_ = nullptr;
  static inline int port_ = 0;
  static inline std::string token_;
};

TEST_F(HeadlessDoor, ReadyLineCarriesA32HexToken) {
  ASSERT_EQ(token_.size(), 32u);
  // npos means that no character lies outside the set, so a capital hex digit would fail as well.
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos) << token_;
}

TEST_F(HeadlessDoor, CommandRepliesByOutcome) {
  struct Case {
    std::string path, body;
    int status;
    std::string content_type, reply;
  };
  const std::string missing_key =
      "invalid args `logName` for command `read_log_tail`: command read_log_tail missing required key logName";
  // The first four names are unknown and give 404. The last two reach a real command whose
  // required key is absent and give 422, which tells a wrong name from wrong arguments.
  const std::vector<Case> cases = {
      {"nope", "{}", 404, "text/plain; charset=utf-8", "Command nope not found"},
      // The name is taken as sent: no decoding, no trimming, an empty name stays empty.
      {"", "{}", 404, "text/plain; charset=utf-8", "Command  not found"},
      {"read%5Flog_tail", "{}", 404, "text/plain; charset=utf-8", "Command read%5Flog_tail not found"},
      {"readLogTail", "{}", 404, "text/plain; charset=utf-8", "Command readLogTail not found"},
      {"read_log_tail", R"({"lines":5})", 422, "text/plain; charset=utf-8", missing_key},
      // An empty body is the empty argument object.
      {"read_log_tail", "", 422, "text/plain; charset=utf-8", missing_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto res = call(c.path, c.body);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Type"), c.content_type);
    EXPECT_EQ(res->body, c.reply);
  }
}

TEST_F(HeadlessDoor, UserCssRoundTripsAsJson) {
  // The line feed needs a JSON escape and the Chinese text is multi-byte UTF-8, so a fault in
  // either shows up in the round trip.
  const std::string css = "a{}\n/* 中文 */";
  auto w = call("write_user_css", json{{"content", css}}.dump());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->status, 200) << w->body;
  EXPECT_EQ(w->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(w->body, "null");

  auto r = call("read_user_css", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  // Parsing first compares the text itself, whichever way the reply chose to escape it.
  EXPECT_EQ(json::parse(r->body), css);
}

// The command called here does not exist, so "Command nope not found" with 404 proves that a call
// passed the door's checks and reached the dispatcher, without running anything.
TEST_F(HeadlessDoor, RefusesCallsThatAreNotOurs) {
  struct Case {
    std::string what;
    httplib::Headers headers;
    std::string content_type, body;
    int status;
    std::string reply;
  };
  // This address is only sent as header text; nothing connects to it. It shows that the right host
  // name with the wrong port is refused too.
  const std::string other_port = "127.0.0.1:" + std::to_string(port_ + 1);
  // The row "foreign origin without token" breaks three rules at once (origin, token and content
  // type) and expects the origin's reply, which pins that check as the first of the three.
  const std::vector<Case> cases = {
      {"no token", {{"X-Tavlin-Token", ""}}, "application/json", "{}", 403, "invalid token"},
      {"wrong token", {{"X-Tavlin-Token", std::string(32, '0')}}, "application/json", "{}", 403, "invalid token"},
      {"token prefix", {{"X-Tavlin-Token", token_.substr(0, 31)}}, "application/json", "{}", 403, "invalid token"},
      {"foreign host", {{"Host", "evil.example:" + std::to_string(port_)}}, "application/json", "{}", 403,
       "forbidden host"},
      {"host of another port", {{"Host", other_port}}, "application/json", "{}", 403, "forbidden host"},
      {"text body", {}, "text/plain", "{}", 415, "content type must be application/json"},
      {"form body", {}, "application/x-www-form-urlencoded", "{}", 415, "content type must be application/json"},
      {"json-like type", {}, "application/jsonx", "{}", 415, "content type must be application/json"},
      // Parameters and case do not change the media type; the call then reaches the dispatcher.
      {"charset parameter", {}, "application/json; charset=utf-8", "{}", 404, "Command nope not found"},
      {"capitals", {}, "Application/JSON", "{}", 404, "Command nope not found"},
      {"localhost", {{"Host", "localhost:" + std::to_string(port_)}}, "application/json", "{}", 404,
       "Command nope not found"},
      {"foreign origin", {{"Origin", "http://evil.example"}}, "application/json", "{}", 403, "forbidden origin"},
      {"origin of another port", {{"Origin", "http://" + other_port}}, "application/json", "{}", 403,
       "forbidden origin"},
      {"opaque origin", {{"Origin", "null"}}, "application/json", "{}", 403, "forbidden origin"},
      {"foreign origin without token", {{"Origin", "http://evil.example"}, {"X-Tavlin-Token", ""}}, "text/plain",
       "{}", 403, "forbidden origin"},
      {"own origin", {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}}, "application/json", "{}", 404,
       "Command nope not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = call("nope", c.body, c.headers, c.content_type);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.reply);
  }
}

// A raw connection to the door, for heads sent without their bodies and for connections that
// send nothing at all.
class RawConnection {
 public:
  // A failure does not throw: it leaves connected() false, which the tests assert before they
  // send.
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time, perhaps after the number had been given
  // to another connection.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // True only if the kernel took all the bytes in one go. MSG_NOSIGNAL makes a connection closed
  // by the door an error here; otherwise SIGPIPE would end the whole test program.
  bool send(std::string_view bytes) const {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything the door sends until it closes the connection, or until `limit`.
  std::string read_all(std::chrono::seconds limit = std::chrono::seconds(20)) const {
    std::string out;
    // One deadline covers all the reads, so a door that sends a few bytes now and then cannot
    // stretch the wait beyond `limit`.
    const auto deadline = Clock::now() + limit;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      // The marker is added when time runs out with the connection still open, so a check on the
      // end of the answer fails even if the reply itself was right.
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return out + "<no end>";
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative value an error such as a reset. Both count as the
      // end, since closing a socket with unread input can reach the other side as a reset.
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The door answers from the head what the head decides: a body it will not take is never read
// (a 2 GB post once filled the memory before the token was even looked at).
TEST_F(HeadlessDoor, RefusesFromTheHeadBeforeReadingTheBody) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string token = "X-Tavlin-Token: " + token_ + "\r\n";
  struct Case {
    std::string what, head;
    std::string status, reply;
  };
  // Several rows break more than one rule, which fixes the order of the checks: "no token" also
  // has a wrong type and a 2 GB length yet answers 403, and an unknown path or method wins over
  // the size. The limit is 64 * 1024 * 1024 = 67108864 bytes, so 67108865 is the first length
  // refused. "100-continue" must get its 403 at once, with no interim 100 reply before it.
  const Case cases[] = {
      {"no token", "POST /__api/nope HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\nContent-Length: 2147483648\r\n",
       "403", "invalid token"},
      {"foreign host", "POST /__api/nope HTTP/1.1\r\nHost: evil.example\r\n" + token +
       "Content-Type: application/json\r\nContent-Length: 2147483648\r\n", "403", "forbidden host"},
      {"foreign origin", "POST /__api/nope HTTP/1.1\r\n" + host + token +
       "Origin: http://evil.example\r\nContent-Type: application/json\r\nContent-Length: 2147483648\r\n",
       "403", "forbidden origin"},
      {"wrong type", "POST /__api/nope HTTP/1.1\r\n" + host + token + "Content-Type: text/plain\r\nContent-Length: 99999\r\n",
       "415", "content type must be application/json"},
      {"2 GB", "POST /__api/nope HTTP/1.1\r\n" + host + token + "Content-Type: application/json\r\nContent-Length: 2147483648\r\n",
       "413", "request body too large"},
      {"one byte over 64 MB", "POST /__api/nope HTTP/1.1\r\n" + host + token +
       "Content-Type: application/json\r\nContent-Length: 67108865\r\n", "413", "request body too large"},
      {"100-continue", "POST /__api/nope HTTP/1.1\r\n" + host + "Expect: 100-continue\r\n" +
       "Content-Type: application/json\r\nContent-Length: 2147483648\r\n", "403", "invalid token"},
      {"not a command", "POST /x HTTP/1.1\r\n" + host + token + "Content-Type: application/json\r\nContent-Length: 2147483648\r\n",
       "404", "Not Found"},
      {"other method", "PUT /__api/nope HTTP/1.1\r\n" + host + token + "Content-Type: application/json\r\nContent-Length: 2147483648\r\n",
       "405", "method not allowed"},
      {"chunked page", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n", "405", "method not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.connected());
    // Each head already ends its last header line, so the added line break closes the head. Five
    // bytes of body follow, far fewer than the lengths announced.
    ASSERT_TRUE(conn.send(c.head + "\r\n" + "{\"a\":"));  // the start of a body that never ends
    const std::string answer = conn.read_all();
    // "HTTP/1.1 " is 9 characters, the status 3 and the blank after it 1: 13 in all.
    EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 " + c.status + " ") << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.reply)) << answer;  // and the door closed the connection
  }
  // A body just inside the limit is taken.
  auto res = call("nope", std::string(1 << 20, ' ') + "{}");
  ASSERT_TRUE(res);
  // The body is 1048576 blanks and "{}", 1048578 bytes. A 404 rather than a 413 shows that it
  // passed the size check and reached the dispatcher.
  EXPECT_EQ(res->status, 404);
}

// Thousands of connections that send nothing and dozens that send their head a byte at a time
// take no thread from a call that sends its request whole.
TEST_F(HeadlessDoor, AnswersDuringAFloodOfIdleAndSlowConnections) {
  // Every connection takes a descriptor in this process, and 3000 + 64 is more than the soft limit
  // of 1024 that is common on Linux. The child is a process of its own, so its limit is not
  // changed from here.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 8192 && files.rlim_max > files.rlim_cur) {
    // The hard limit caps the new value, because an ordinary process may not go above it.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  constexpr int kIdle = 3000, kSlow = 64;
  // The connections can be neither copied nor moved, so the vectors hold pointers. They stay open
  // until the test ends, which keeps the load up during the calls below.
  std::vector<std::unique_ptr<RawConnection>> idle, slow;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  // The padding makes the head longer than 4000 bytes. At one byte every 50 ms it needs over 200
  // s, so no slow head is complete while the three calls run, even if each took its full 20 s.
  const std::string head = "POST /__api/get_user_css_path HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nX-Padding: " + std::string(4000, 'p') + "\r\n\r\n";
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(slow.back()->connected()) << i;
  }
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    for (std::size_t at = 0; at < head.size() && !stop; ++at) {
      // The result is ignored on purpose: the door may drop a slow connection, and the others must
      // still get their bytes.
      for (auto& c : slow) c->send(head.substr(at, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  for (int i = 0; i < 3; ++i) {
    auto res = call("get_user_css_path", "{}");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200) << res->body;
  }
  // Without the flag, join would wait until the rest of the head had been sent, for minutes.
  stop = true;
  sender.join();
}

// The body breaks off after the colon. That is 400, unlike well-formed JSON with a key missing,
// which is 422. Only part of the message is compared, so the details after it may change.
TEST_F(HeadlessDoor, InvalidJsonBodyIsABadRequest) {
  auto res = call("read_log_tail", "{\"logName\":");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find("invalid JSON"), std::string::npos) << res->body;
}

// The page is fetched without a token, but the host is still checked, as the last request shows.
// The client offers compression each time, so a missing Content-Encoding is the door's choice.
TEST_F(HeadlessDoor, ServesThePageUncompressed) {
  auto res = client().Get("/", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // rfind with position 0 matches only at the start, so a charset parameter after the type is
  // accepted.
  EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/html", 0), 0u) << res->get_header_value("Content-Type");
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_NE(res->body.find("<html"), std::string::npos);

  auto api = call("nope", "{}", {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(api);
  EXPECT_FALSE(api->has_header("Content-Encoding"));

  auto foreign = client().Get("/", {{"Host", "evil.example:" + std::to_string(port_)}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

// A typed record comes back with its keys in the record's order, not sorted: compared as text.
TEST_F(HeadlessDoor, ReplyKeepsTheRecordKeyOrder) {
  auto res = call("guardian_status", "{}");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"backendManaged":true,"paused":false,"manualHold":false,"giveUp":false,"autoRestartCount":0})");
}

TEST_F(HeadlessDoor, SequentialCallsShareOneConnection) {
  // One client is kept for all 20 posts, unlike call(), which makes a new one each time. A reply
  // without a Connection header reads as an empty string and passes the check below.
  httplib::Client c("127.0.0.1", port_);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  for (int i = 0; i < 20; ++i) {
    auto res = c.Post("/__api/get_user_css_path", {{"X-Tavlin-Token", token_}}, "{}", "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_TRUE(json::parse(res->body).is_string());
    EXPECT_NE(res->get_header_value("Connection"), "close");
  }
}

// Opens the event stream and returns its status, content type and the first bytes of the body.
struct StreamStart {
  // Stays 0 if no response head arrives, so a failed connection shows up as a wrong status.
  int status = 0;
  std::string content_type, first;
};
// The result of Get is not used: hanging up from the body callback makes the client report a
// cancelled request even when all went well. What matters is gathered by the two callbacks, the
// head first and then the body.
StreamStart open_events(int port, const std::string& path, httplib::Headers headers = {}) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(20, 0);
  StreamStart s;
  c.Get(
      path.c_str(), headers,
      [&](const httplib::Response& r) {
        s.status = r.status;
        s.content_type = r.get_header_value("Content-Type");
        return true;
      },
      [&](const char* data, std::size_t n) {
        s.first.append(data, n);
        return false;  // enough: hang up
      });
  return s;
}

TEST_F(HeadlessDoor, EventStreamOpensWithAComment) {
  // The token is accepted in the query as well as in the header, since a browser's EventSource
  // cannot set headers of its own.
  for (const auto& [path, headers] : std::vector<std::pair<std::string, httplib::Headers>>{
           {"/__events?token=" + token_, {}}, {"/__events", {{"X-Tavlin-Token", token_}}}}) {
    SCOPED_TRACE(path);
    StreamStart s = open_events(port_, path, headers);
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.content_type, "text/event-stream");
    // In an event stream a line that starts with a colon is a comment, which clients skip. It
    // gives a reader its first bytes before any event has happened.
    EXPECT_EQ(s.first, ": ok\n\n");
  }
  auto refused = client().Get("/__events?token=" + std::string(32, 'a'));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, "invalid token");
  auto no_token = client().Get("/__events");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);
}

// A separate server: this one is stopped while a stream is open and a call is answered.
TEST(HeadlessDoorShutdown, TermEndsTheServerWithOpenStreams) {
  // Declared before the child, so it is destroyed after it and the process never loses its home
  // while running.
  TempHome home;
  Child child({"--serve"}, home.env());
  auto line = child.read_line();
  ASSERT_TRUE(line);
  auto ready = parse_ready_line(*line);
  ASSERT_TRUE(ready) << *line;
  const int port = ready->port;
  const std::string token = ready->token;

  std::atomic<bool> stream_open{false};
  // The opening comment is enough to call the callback, so stream_open turns true without any
  // event being emitted.
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    c.Get(("/__events?token=" + token).c_str(), [&](const char*, std::size_t) {
      stream_open = true;
      return true;  // keep reading until the server ends the stream
    });
  });
  // At most 500 waits of 10 ms, about 5 s, for the stream to open.
  for (int i = 0; i < 500 && !stream_open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(stream_open);

  // Taken before the signal, so the time covers the whole shutdown. The 5 s wait catches a server
  // that hangs, the 3 s bound one that ends too slowly.
  const auto start = Clock::now();
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(std::chrono::seconds(5)), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  // The reader returns once the server's end closes its connection, so this join also relies on
  // the stream being ended.
  reader.join();
}

// In process, so the test can emit events itself: the door runs on this (the main) thread as in
// the program, the clients and the emitter on their own threads.
TEST(HeadlessDoorEvents, EveryOpenStreamGetsEachEventInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Text still in the buffer would otherwise be flushed into the pipe later and be read as part of
  // the ready line.
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);  // the ready line comes to us; restored before any assertion

  constexpr int kStreams = 2;
  std::mutex mu;  // guards received
  std::string received[kStreams];
  std::atomic<int> open{0};
  // Plays the client's part while run_serve holds the main thread: read the ready line, open the
  // streams, emit three events, wait until they have arrived, then signal the door to stop. It has
  // to be running before run_serve is called, because that call returns only when the door ends.
  std::thread driver([&] {
    std::string ready;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') ready.push_back(c);
    auto parsed = parse_ready_line(ready);
    // Without a port and token there is nothing to connect to, so no event is emitted and no
    // signal sent.
    if (!parsed) return;
    const int port = parsed->port;
    const std::string token = parsed->token;
    std::vector<std::thread> readers;
    for (int i = 0; i < kStreams; ++i) {
      // `i` is captured by value, because the loop changes it while the readers run.
      readers.emplace_back([&, i] {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(20, 0);
        c.Get(("/__events?token=" + token).c_str(), [&, i](const char* data, std::size_t n) {
          std::lock_guard lock(mu);
          // Only a stream's first piece finds its text empty, so each stream is counted once,
          // however many pieces follow.
          if (received[i].empty()) ++open;
          received[i].append(data, n);
          return true;
        });
      });
    }
    // Both streams must be open before the first event, or one might miss it. This deadline is
    // shared with the wait for arrival below, so the two together take at most about 10 s.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (open < kStreams && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A raw line feed would end the stream's data line early. JSON writes it as \n, which keeps
    // the event on one line, as the expected text below shows.
    core::emit("install-log", "line 1 \"quoted\"\nline 2");
    // A record keeps its own key order; a plain `json` payload goes out sorted.
    core::emit("guardian-event",
               ordered_json{{"kind", "config_error"}, {"autoRestartCount", 1}, {"message", "Gateway 因配置错误退出: x"}});
    core::emit("install-progress", json{{"text", "中文"}, {"percent", 50}});
    // Only the last event contains this text, so finding it in a stream means that the stream has
    // got as far as the end.
    auto all_arrived = [&] {
      std::lock_guard lock(mu);
      for (auto& r : received)
        if (r.find("中文") == std::string::npos) return false;
      return true;
    };
    while (!all_arrived() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(::getpid(), SIGTERM);  // the door's own handler ends it, and with it the streams
    for (auto& r : readers) r.join();
  });

  core::mark_main_thread();
  shell::ServeOptions opts;
  opts.update_dir = fs::temp_directory_path() / "tavlin-no-update";
  const int status = shell::run_serve(opts);
  // Sends anything still buffered into the pipe while stdout points there, so it does not turn up
  // in the test's own output.
  std::fflush(stdout);
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  ::close(fds[1]);  // a door that never got ready leaves the driver at end of file
  // The readers were joined by the driver, so from here on `received` can be read without the
  // mutex.
  driver.join();
  ::close(fds[0]);

  EXPECT_EQ(status, 0);
  for (const auto& r : received) {
    // The whole stream is compared, so a lost, repeated, reordered or extra event fails.
    EXPECT_EQ(r,
              ": ok\n\n"
              "data: {\"event\":\"install-log\",\"payload\":\"line 1 \\\"quoted\\\"\\nline 2\"}\n\n"
              "data: {\"event\":\"guardian-event\",\"payload\":{\"kind\":\"config_error\",\"autoRestartCount\":1,"
              "\"message\":\"Gateway 因配置错误退出: x\"}}\n\n"
              "data: {\"event\":\"install-progress\",\"payload\":{\"percent\":50,\"text\":\"中文\"}}\n\n");
  }
}

// ---- command-line door -----------------------------------------------------------------------

struct Invocation {
  int status;
  std::vector<std::string> lines;
};
// Each call is a new process, so only what is stored in `home` carries over from one to the next.
// The output is read before the wait, since a child that has filled the pipe cannot exit until
// someone reads it.
Invocation invoke(const TempHome& home, std::vector<std::string> args) {
  args.insert(args.begin(), "--invoke");
  Child child(args, home.env());
  Invocation r;
  r.lines = child.read_lines();
  r.status = child.wait();
  return r;
}

// A command that fails still exits 0: the failure is in the reply's "ok":false, and the status
// says only that a reply was given. Leaving out the arguments means the same as passing {}.
TEST(CommandLineDoor, PrintsOneReplyLineAndExitsZero) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"nope", "{}"}, R"({"ok":false,"error":"Command nope not found"})"},
      {{"nope"}, R"({"ok":false,"error":"Command nope not found"})"},
      {{"read_log_tail", R"({"lines":5})"},
       R"({"ok":false,"error":"invalid args `logName` for command `read_log_tail`: command read_log_tail missing required key logName"})"},
      {{"write_user_css", R"({"content":"a{}\n/* 中文 */"})"}, R"({"ok":true,"value":null})"},
      {{"read_user_css", "{}"}, R"({"ok":true,"value":"a{}\n/* 中文 */"})"},
      {{"read_user_css"}, R"({"ok":true,"value":"a{}\n/* 中文 */"})"},
      // A record keeps its key order.
      {{"guardian_status"},
       R"({"ok":true,"value":{"backendManaged":true,"paused":false,"manualHold":false,"giveUp":false,"autoRestartCount":0}})"},
  };
  for (const auto& c : cases) {  // in order: the write comes before the reads
    SCOPED_TRACE(c.args[0]);
    Invocation r = invoke(home, c.args);
    EXPECT_EQ(r.status, 0);
    // Comparing with a list of one line also proves that nothing else was printed to the output.
    EXPECT_EQ(r.lines, std::vector<std::string>{c.line});
  }
}

// The key has no quotes, so the text is not JSON and no command is tried: status 2 and no reply
// line, unlike an unknown command, which replies and exits 0.
TEST(CommandLineDoor, InvalidArgumentsJsonIsAUsageError) {
  TempHome home;
  Invocation r = invoke(home, {"read_log_tail", "{lines:5}"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.lines.empty());
}

}  // namespace
