// The assistant's web tools: a search that reads the search engine's plain HTML results page, and
// a page fetch through a URL-to-text reader service. Both need no key and share no state.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <iconv.h>
#include <pcre2.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "commands/assistant/assistant.hpp"
#include "commands/panel/panel.hpp"
#include "core/encoding.hpp"
#include "core/outside_http.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
using dispatch::CommandError;

namespace assistant_web {
namespace {

// Turns two kinds of web request into text for the assistant. Both commands build a client with
// their own time limit, copy a base address out of a mutex-guarded pair, pass kMaxBody (2 MiB) as
// the body limit and convert the reply to UTF-8 before reading it. The search then runs a regular
// expression over the HTML and prints the matches as a numbered list. The page fetch returns the
// text itself, cut at kMaxPageText. Failures before and during the body get separate messages.
constexpr std::size_t kMaxBody = 2u << 20;
// Counted in bytes, not characters: a text of three-byte characters is cut after about 33,333 of
// them.
constexpr std::size_t kMaxPageText = 100000;

struct Bases {
  std::string search;
  std::string reader;
};
std::mutex g_bases_mu;
// The static is built on the first call, so the environment is read once. It returns a reference
// to shared data: callers hold g_bases_mu while they use it.
Bases& bases_slot() {
  static Bases b{core::outside_http::base_from_env("TAVLIN_WEB_SEARCH_BASE", "https://html.duckduckgo.com"),
                 core::outside_http::base_from_env("TAVLIN_WEB_READER_BASE", "https://r.jina.ai")};
  return b;
}
// Returns a copy, so the lock is released before the slow request starts and a later change cannot
// touch a string in use.
Bases bases() {
  std::lock_guard<std::mutex> lock(g_bases_mu);
  return bases_slot();
}

// The charset parameter of a Content-Type value, lower-cased, without quotes.
std::optional<std::string> declared_charset(const std::optional<std::string>& content_type) {
  if (!content_type) return std::nullopt;
  const std::string lower = core::ascii_lower(*content_type);
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  // 8 is the length of `charset=`. From `text/html; charset="GBK"; x=1` this leaves `"gbk"; x=1`,
  // the cut at the semicolon `"gbk"`, and the unquoting below `gbk`.
  std::string value = lower.substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = std::string(core::trim_ascii(value));
  // The size test keeps a single quote mark from being taken as both the opening and the closing
  // one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  if (value.empty()) return std::nullopt;
  return value;
}

// The body as UTF-8 text by its declared charset (UTF-8 when none, or one this system does not
// know); every invalid sequence becomes U+FFFD.
std::string decode_body(const core::HttpResponse& r) {
  const auto charset = declared_charset(r.header("Content-Type"));
  if (!charset || *charset == "utf-8" || *charset == "utf8") return core::utf8_lossy(r.body);
  iconv_t cd = ::iconv_open("UTF-8", charset->c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return core::utf8_lossy(r.body);
  std::string out;
  std::vector<char> buf(16 * 1024);
  char* in = const_cast<char*>(r.body.data());
  std::size_t in_left = r.body.size();
  while (in_left > 0) {
    char* o = buf.data();
    std::size_t o_left = buf.size();
    const std::size_t rc = ::iconv(cd, &in, &in_left, &o, &o_left);
    // Drained before the return code is looked at: a call that fails may already have converted
    // the valid bytes ahead of the fault.
    out.append(buf.data(), buf.size() - o_left);
    if (rc != static_cast<std::size_t>(-1)) continue;
    // The output buffer was full; iconv has moved `in` past what it converted, so the next pass
    // goes on from there.
    if (errno == E2BIG) continue;
    out += "\xEF\xBF\xBD";
    if (errno == EINVAL) break;  // an incomplete sequence at the end
    ++in;                        // EILSEQ: skip the offending byte
    --in_left;
  }
  ::iconv_close(cd);
  // Valid UTF-8 matters to pick_results: with PCRE2_UTF the matcher returns an error for a subject
  // that is not valid.
  return core::utf8_lossy(out);
}

core::HttpClient build_client(std::chrono::milliseconds limit, const char* agent) {
  try {
    return build_http_client_opt(limit, std::string(agent), true);
  } catch (const core::HttpError& e) {
    throw CommandError(std::string("创建 HTTP 客户端失败: ") + e.what());
  }
}

// `text` without every match of <[^>]+>.
std::string strip_tags(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) break;
    const std::size_t gt = text.find('>', lt + 1);
    // A `<` that is never closed is ordinary text and is added after the loop: `a<b>c</b> 1 < 2`
    // becomes `ac 1 < 2`.
    if (gt == std::string_view::npos) break;
    if (gt == lt + 1) {  // "<>" holds no tag
      out.append(text.substr(i, gt + 1 - i));
      i = gt + 1;
      continue;
    }
    out.append(text.substr(i, lt - i));
    i = gt + 1;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The address a redirect link carries after "uddg=", percent-decoded; the link itself otherwise.
std::string result_link(const std::string& href) {
  const auto at = href.find("uddg=");
  if (at == std::string::npos) return href;
  const auto amp = href.find('&', at + 5);
  // 5 is the length of `uddg=`, and the value ends at the next `&` or at the end of the link:
  // `uddg=a%2Fb&x=1` gives `a%2Fb`, decoded below to `a/b`.
  const std::string raw = href.substr(at + 5, amp == std::string::npos ? std::string::npos : amp - at - 5);
  std::string decoded;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A `%` without two hex digits after it, such as a cut-off `%2` at the end, is copied as it
    // stands.
    if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
        hex_value(raw[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      decoded += raw[i];
    }
  }
  // When the decoded bytes are not valid UTF-8, the still encoded form is returned, so the result
  // stays usable as text.
  return core::utf8_valid(decoded) ? decoded : raw;
}

struct Result {
  std::string title, url, snippet;
};

// Group 1 is the link, group 2 the title's markup, group 3 the snippet's markup. `[\s\S]*?`
// crosses line ends and stops at the nearest closing tag. The class must stand before the href
// within the tag for a match.
constexpr const char* kResultPattern =
    R"re(class="result__a"[^>]*href="([^"]*)"[^>]*>([\s\S]*?)</a>[\s\S]*?class="result__snippet"[^>]*>([\s\S]*?)</a>)re";

std::vector<Result> pick_results(const std::string& html, std::uint64_t limit) {
  std::vector<Result> out;
  if (limit == 0) return out;
  int err = 0;
  PCRE2_SIZE err_at = 0;
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> re(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kResultPattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &err, &err_at,
                    nullptr),
      &pcre2_code_free);
  if (!re) return out;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(re.get(), nullptr), &pcre2_match_data_free);
  PCRE2_SIZE start = 0;
  const auto subject = reinterpret_cast<PCRE2_SPTR>(html.data());
  while (start <= html.size() && out.size() < limit) {
    const int rc = pcre2_match(re.get(), subject, html.size(), start, 0, md.get(), nullptr);
    // The return value is one more than the highest group that matched, so three groups give 4. No
    // match and a matching error are both negative, and both end the search with what was found so
    // far.
    if (rc < 4) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    // The vector holds start and end offsets in pairs: group 2 lies between ov[4] and ov[5]. The
    // next match overwrites them, so the texts are copied into the Result.
    auto group = [&](int g) { return std::string_view(html).substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]); };
    Result r{std::string(core::trim_unicode(strip_tags(group(2)))), result_link(std::string(group(1))),
             std::string(core::trim_unicode(strip_tags(group(3))))};
    // A match without title or link is passed over and does not count towards the limit; an empty
    // snippet is accepted.
    if (!r.title.empty() && !r.url.empty()) out.push_back(std::move(r));
    // After an empty match the search moves on one byte, otherwise it would find the same place
    // forever.
    start = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
  }
  return out;
}

std::string web_search(const std::string& query, std::optional<std::uint64_t> max_results) {
  const std::uint64_t limit = max_results.value_or(5);
  const std::string url = bases().search + "/html/?q=" + core::percent_encode(query);
  const core::HttpClient client =
      build_client(std::chrono::seconds(10), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
  core::HttpResponse r;
  try {
    r = core::outside_http::get(client, {.url = url}, kMaxBody);
  } catch (const core::outside_http::HeadFailure& f) {
    throw CommandError("搜索请求失败: " + f.text);
  } catch (const core::outside_http::BodyFailure& f) {
    throw CommandError("读取搜索结果失败: " + f.text);
  }
  const auto results = pick_results(decode_body(r), limit);
  // A requested maximum of 0 also ends here, after the request has been made.
  if (results.empty()) return fmt::format("搜索「{}」未找到相关结果。", query);
  std::string out = fmt::format("搜索「{}」找到 {} 条结果：\n\n", query, results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    out += fmt::format("{}. **{}**\n   {}\n   {}\n\n", i + 1, results[i].title, results[i].url, results[i].snippet);
  }
  return out;
}

std::string fetch_url(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    throw CommandError("URL 必须以 http:// 或 https:// 开头");
  }
  const core::HttpClient client = build_client(std::chrono::seconds(15), "Mozilla/5.0");
  core::HttpResponse r;
  try {
    // The reader takes the wanted address, scheme included, as the path after its own base.
    r = core::outside_http::get(client,
                                {.url = bases().reader + "/" + url,
                                 .headers = {{"Accept", "text/plain"}},
                                 .public_redirects_only = true},
                                kMaxBody);
  } catch (const core::outside_http::HeadFailure& f) {
    throw CommandError("抓取失败: " + f.text);
  } catch (const core::outside_http::BodyFailure& f) {
    throw CommandError("读取内容失败: " + f.text);
  }
  const std::string text = decode_body(r);
  if (text.empty()) return "（页面内容为空）";
  if (text.size() <= kMaxPageText) return text;
  // The notice is added after the cut, so the returned text is a little longer than kMaxPageText.
  return std::string(core::utf8_cut(text, kMaxPageText)) + "\n\n[内容已截断，超过 100KB 限制]";
}

}  // namespace

// An absent argument leaves that base as it is. Requests already under way keep the copy they took
// from bases().
void set_bases_for_tests(std::optional<std::string> search_base, std::optional<std::string> reader_base) {
  std::lock_guard<std::mutex> lock(g_bases_mu);
  if (search_base) bases_slot().search = *search_base;
  if (reader_base) bases_slot().reader = *reader_base;
}

}  // namespace assistant_web

void register_assistant_web_commands() {
  using dispatch::Args;
  dispatch::register_handler("assistant_web_search", [](const Args& a) -> ordered_json {
    return assistant_web::web_search(a.text("query"), a.opt_u64("maxResults"));
  });
  dispatch::register_handler("assistant_fetch_url", [](const Args& a) -> ordered_json {
    return assistant_web::fetch_url(a.text("url"));
  });
}

}  // namespace commands
