// The assistant's web search and page fetch through the dispatcher, against a loopback search
// engine and reader that record each request target.
#include <gtest/gtest.h>

#include <iconv.h>

#include <atomic>
#include <mutex>

#include "commands/assistant/assistant.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/local_http.hpp"

namespace {

// One catch-all handler records each request and answers with the body or redirect the test set
// last. AssistantWeb points both base addresses at this one server, so searches and page fetches
// land in the same list and differ only by their target. A test first calls answer or redirect,
// then runs a command through ok_async or error_async, then reads what was recorded. The handler
// runs on server threads, so mu_ guards the fields it shares with the test. A redirect stays in
// force until replaced and takes precedence over the body.
class FakeWeb {
 public:
  FakeWeb() {
    // Runs before route matching, so no route has to be registered, even for a target that
    // contains a whole address.
    srv_.server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      // The raw target keeps its query and percent encoding, which lets a test check the exact
      // encoding sent.
      targets_.push_back(req.target);
      accept_ = req.get_header_value("Accept");
      if (!location_.empty()) {
        res.status = 302;
        res.set_header("Location", location_);
        return httplib::Server::HandlerResponse::Handled;
      }
      res.status = 200;
      res.set_content(body_, content_type_);
      return httplib::Server::HandlerResponse::Handled;
    });
    srv_.start();
  }
  void answer(std::string body, std::string content_type = "text/html; charset=utf-8") {
    std::lock_guard<std::mutex> lock(mu_);
    body_ = std::move(body);
    content_type_ = std::move(content_type);
  }
  // Every request is answered with a redirect there.
  void redirect(std::string location) {
    std::lock_guard<std::mutex> lock(mu_);
    location_ = std::move(location);
  }
  // Returns a copy made under the lock, so the caller can inspect it while the server keeps
  // recording.
  std::vector<std::string> targets() const {
    std::lock_guard<std::mutex> lock(mu_);
    return targets_;
  }
  std::string accept() const {
    std::lock_guard<std::mutex> lock(mu_);
    return accept_;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(srv_.port()); }

 private:
  testing_support::LocalServer srv_;
  mutable std::mutex mu_;
  std::string body_, content_type_ = "text/plain";
  std::string accept_, location_;
  std::vector<std::string> targets_;
};

// Inserts its arguments without escaping, so callers can pass tags and entities to be handled by
// the parser under test.
std::string result(const std::string& href, const std::string& title, const std::string& snippet) {
  return "<div class=\"result\"><h2><a rel=\"nofollow\" class=\"result__a\" href=\"" + href + "\">" + title +
         "</a></h2>\n<a class=\"result__snippet\" href=\"" + href + "\">" + snippet + "</a></div>\n";
}

class AssistantWeb : public testing_support::CommandTest<json> {
 protected:
  // Members are built before this body runs, so web_ has already started and base() holds its real
  // port.
  AssistantWeb() { commands::assistant_web::set_bases_for_tests(web_.base(), web_.base()); }
  testing_support::ProxyEnvGuard no_proxy_;
  FakeWeb web_;
};

TEST_F(AssistantWeb, SearchListsResultsUpToTheLimit) {
  std::string page = "<html>" +
                     result("//duckduckgo.com/l/?uddg=https%3A%2F%2Fex.com%2Fa%3Fb%3D1&amp;rut=zz", "<b>First</b> hit",
                            " one &amp; <b>two</b> ") +
                     result("https://plain.example/x?a=1&amp;b=2", "Second", "") +
                     result("https://skipped.example/", "<b> </b>", "no title");
  // Six more results bring the usable ones to 2 + 6 = 8, enough to show the default limit of 5 and
  // the larger limit below.
  for (int i = 3; i <= 8; ++i) page += result("https://r" + std::to_string(i) + ".example/", "R" + std::to_string(i), "s");
  web_.answer(page);

  EXPECT_EQ(ok_async("assistant_web_search", {{"query", "天气 today"}}),
            "搜索「天气 today」找到 5 条结果：\n\n"
            "1. **First hit**\n   https://ex.com/a?b=1\n   one &amp; two\n\n"
            "2. **Second**\n   https://plain.example/x?a=1&amp;b=2\n   \n\n"
            "3. **R3**\n   https://r3.example/\n   s\n\n"
            "4. **R4**\n   https://r4.example/\n   s\n\n"
            "5. **R5**\n   https://r5.example/\n   s\n\n");
  // Each UTF-8 byte is percent-encoded, and the space becomes %20 rather than a plus sign.
  EXPECT_EQ(web_.targets().back(), "/html/?q=%E5%A4%A9%E6%B0%94%20today");

  // A limit of zero gives the not-found text although the page holds results.
  EXPECT_EQ(ok_async("assistant_web_search", {{"query", "q"}, {"maxResults", 0u}}), "搜索「q」未找到相关结果。");
  const json all = ok_async("assistant_web_search", {{"query", "q"}, {"maxResults", 100u}});
  EXPECT_NE(all.get<std::string>().find("找到 8 条结果"), std::string::npos);

  web_.answer("<html>blocked</html>");
  EXPECT_EQ(ok_async("assistant_web_search", {{"query", "q"}}), "搜索「q」未找到相关结果。");
}

TEST_F(AssistantWeb, PagesAreDecodedByTheirDeclaredCharset) {
  // "天气" in GBK
  web_.answer(result("https://a.example/", "\xCC\xEC\xC6\xF8", "\xCC\xEC"), "text/html; charset=GBK");
  EXPECT_EQ(ok_async("assistant_web_search", {{"query", "x"}}),
            "搜索「x」找到 1 条结果：\n\n1. **天气**\n   https://a.example/\n   天\n\n");
  web_.answer("caf\xE9", "text/plain; charset=\"ISO-8859-1\"");
  EXPECT_EQ(ok_async("assistant_fetch_url", {{"url", "https://x.example/"}}), "café");
  // Without a declared charset the page is read as UTF-8; the invalid byte alone becomes U+FFFD
  // and the text around it survives.
  web_.answer("bad \xFF byte", "text/plain");
  EXPECT_EQ(ok_async("assistant_fetch_url", {{"url", "https://x.example/"}}), "bad \xEF\xBF\xBD byte");
}

TEST_F(AssistantWeb, FetchCutsAtTheLastCharacterBoundary) {
  const std::string tail = "\n\n[内容已截断，超过 100KB 限制]";
  struct Case {
    std::string body, expected;
  };
  // The limit is 100000 bytes and 天 takes three. After 99998 letters it would end at 100001, so
  // the cut moves back to 99998; after 99997 it ends exactly at 100000 and stays, and only the x
  // is lost.
  const std::vector<Case> cases = {
      {std::string(100000, 'a'), std::string(100000, 'a')},
      {std::string(100001, 'a'), std::string(100000, 'a') + tail},
      {std::string(99998, 'a') + "天x", std::string(99998, 'a') + tail},  // the character straddles the mark
      {std::string(99997, 'a') + "天x", std::string(99997, 'a') + "天" + tail},
      {"", "（页面内容为空）"},
      {" ", " "},
  };
  for (const Case& c : cases) {
    web_.answer(c.body, "text/plain");
    EXPECT_EQ(ok_async("assistant_fetch_url", {{"url", "https://site.example/p?q=1"}}), c.expected) << c.body.size();
  }
  EXPECT_EQ(web_.targets().back(), "/https://site.example/p?q=1");
  EXPECT_EQ(web_.accept(), "text/plain");
}

TEST_F(AssistantWeb, FetchRefusesOtherSchemesWithoutARequest) {
  // The scheme check is case-sensitive, so even HTTPS in capitals is refused.
  for (const char* url : {"ftp://x.example/", "HTTPS://x.example/", "x.example", ""}) {
    EXPECT_EQ(error_async("assistant_fetch_url", {{"url", url}}), "URL 必须以 http:// 或 https:// 开头") << url;
  }
  EXPECT_TRUE(web_.targets().empty());
}

TEST_F(AssistantWeb, FetchRefusesRedirectsToInsideAddresses) {
  // Atomic because the handler increments it on a server thread while the test reads it here.
  std::atomic<int> reached{0};
  testing_support::LocalServer inside;
  inside.server.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content("internal secret", "text/plain");
  });
  inside.start();
  const std::string port = std::to_string(inside.port());
  // Covers several spellings of the local machine as well as private and link-local ranges, so
  // comparing host names as text would not be enough.
  const std::string targets[] = {
      "http://127.0.0.1:" + port + "/admin",
      "http://localhost:" + port + "/admin",
      "http://[::1]:" + port + "/",
      "http://[::ffff:127.0.0.1]:" + port + "/",
      "http://2130706433:" + port + "/",  // 127.0.0.1 as one number
      "http://0.0.0.0:" + port + "/",
      web_.base() + "/again",
      "http://169.254.169.254/latest/meta-data/",
      "http://10.1.2.3/",
      "http://172.16.0.1/",
      "http://192.168.1.1/",
      "http://[fd00::1]/",
      "http://[fe80::1]/",
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    web_.redirect(target);
    const std::string error = error_async("assistant_fetch_url", {{"url", "https://site.example/p"}});
    EXPECT_TRUE(error.starts_with("抓取失败: redirect to ")) << error;
    EXPECT_NE(error.find("is not a public address"), std::string::npos) << error;
  }
  EXPECT_EQ(reached.load(), 0);
  // One request per target. The entry that points back at web_ would add another if its redirect
  // were followed.
  EXPECT_EQ(web_.targets().size(), std::size(targets));  // only the reader itself was asked
}

}  // namespace
