// The skill hub client: the hub's index (cached for the process), its search, and installing one
// skill by downloading its zip archive and unpacking it into an agent's skills directory.
#include "commands/skills/hub.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/panel/panel.hpp"
#include "commands/skills/skills.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/limits.hpp"
#include "core/outside_http.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace vovorozo {
namespace {

constexpr const char* kUserAgent = "Tavlin-VovorOzo/1.0";
constexpr auto kTimeLimit = std::chrono::seconds(30);
// An index is served from memory while its age is below this; at exactly 600 seconds it is fetched
// again.
constexpr auto kCacheLife = std::chrono::seconds(600);

// The archive base serves skills.json and the zip files; the api base serves searches and is the
// second source for downloads.
struct Bases {
  std::string archive;
  std::string api;
};

std::mutex g_bases_mu;
// The environment is read once, on the first call, so later changes to the variables have no
// effect. The reference is to shared state: callers must hold g_bases_mu for as long as they use
// it.
Bases& bases_slot() {
  static Bases b{core::outside_http::base_from_env("TAVLIN_VOVOROZO_ARCHIVE_BASE", "https://hub.vovorozo.com"),
                 core::outside_http::base_from_env("TAVLIN_VOVOROZO_API_BASE", "https://hub.vovorozo.com/api/v1")};
  return b;
}
// Returns a copy, so a request can use the strings after the lock is released.
Bases bases() {
  std::lock_guard<std::mutex> lock(g_bases_mu);
  return bases_slot();
}

std::mutex g_clock_mu;
std::function<std::chrono::steady_clock::time_point()> g_clock;
// With no test clock set, this is the real steady clock. A test clock runs with g_clock_mu held,
// and in index() with g_cache_mu held too, so it must not call the test setters for either or it
// would deadlock.
std::chrono::steady_clock::time_point now() {
  std::lock_guard<std::mutex> lock(g_clock_mu);
  return g_clock ? g_clock() : std::chrono::steady_clock::now();
}

// INDEX_CACHE: the time of the last successful fetch and its list. The lock is held only to read
// or replace the slot, never across a request.
std::mutex g_cache_mu;
std::optional<std::pair<std::chrono::steady_clock::time_point, json>> g_cache;

// Turns a failure to build the client into a CommandError, the type the commands here report their
// failures with.
core::HttpClient client() {
  try {
    return build_http_client_opt(kTimeLimit, std::string(kUserAgent), true);
  } catch (const core::HttpError& e) {
    throw CommandError(e.what());
  }
}

// ---- strict reading of the hub's documents -------------------------------------------------------

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `name`, as the item's field it fills ("displayName" is the same field as "display_name"), or
// empty when the item has no such field.
std::string item_field(const std::string& key) {
  static const std::set<std::string> kFields = {"slug",    "name",   "display_name", "summary",
                                                "version", "description", "author",  "tags",
                                                "categories", "homepage", "downloads", "stars"};
  if (key == "displayName") return "display_name";
  return kFields.count(key) ? key : std::string();
}

// Words the found value for wrong_type: a 5 where text is due gives "invalid type: integer `5`,
// expected a string".
std::string type_word(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.dump());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::array: return "a sequence";
    case json::value_t::object: return "a map";
    default: return "a value";
  }
}

[[noreturn]] void wrong_type(const json& v, std::string_view expected) {
  throw ParseError(fmt::format("invalid type: {}, expected {}", type_word(v), expected));
}

// Checks one raw entry and returns it in a fixed shape: every known field is present, null when
// the hub left it out, and unknown keys are dropped. One bad field throws, which fails the whole
// list rather than just this entry.
json read_item(const json& raw) {
  if (!raw.is_object()) wrong_type(raw, "struct VovorOzoItem");
  json item = json::object();
  // Keep this list equal to kFields in item_field; a field added only there would be missing, not
  // null, in items that lack it.
  for (const char* key : {"slug", "name", "display_name", "summary", "version", "description", "author", "tags",
                          "categories", "homepage", "downloads", "stars"}) {
    item[key] = nullptr;
  }
  for (const auto& [key, value] : raw.items()) {
    const std::string field = item_field(key);
    // Null counts as absent, so a null slug ends in the missing field error below.
    if (field.empty() || value.is_null()) continue;
    if (field == "tags" || field == "categories") {
      if (!value.is_array()) wrong_type(value, "a sequence");
      for (const auto& t : value) {
        if (!t.is_string()) wrong_type(t, "a string");
      }
    } else if (field == "downloads" || field == "stars") {
      // The parser stores only non-negative whole numbers as unsigned, so -1 and 3.0 are both
      // refused.
      if (!value.is_number_unsigned()) wrong_type(value, "u64");
    } else if (!value.is_string()) {
      wrong_type(value, "a string");
    }
    item[field] = value;
  }
  if (item["slug"].is_null()) throw ParseError("missing field `slug`");
  return item;
}

// The list under `list_key` of a hub document. Every key of the document and of its items is
// tracked while parsing, since the parsed value keeps only the last of two equal keys.
json read_items(std::string_view body, const std::string& list_key) {
  // One open object or array during parsing; the stack depth tells where the parser is. In
  // {"skills":[{"slug":"a","slug":"b"}]} the document is frame 0, the list frame 1 and the item
  // frame 2, where the second "slug" is found in `seen` and becomes the duplicate.
  struct Frame {
    bool object = false;
    bool list = false;  // the document's item list
    bool item = false;  // an object directly inside that list
    std::string last_key;
    std::set<std::string> seen;
  };
  std::vector<Frame> stack;
  std::optional<std::string> duplicate;
  auto track = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        Frame f;
        f.object = event == json::parse_event_t::object_start;
        // The sizes are those before the push: 1 means directly inside the document, 2 directly
        // inside one of its members. Without the `list` mark, objects in other arrays of the
        // document would be checked as items.
        if (!f.object && stack.size() == 1 && stack[0].object && stack[0].last_key == list_key) f.list = true;
        if (f.object && stack.size() == 2 && stack[1].list) f.item = true;
        stack.push_back(std::move(f));
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case json::parse_event_t::key: {
        if (stack.empty()) break;
        Frame& f = stack.back();
        const std::string key = parsed.get<std::string>();
        // An array's start event does not carry its key, so the key is kept for the array_start
        // case.
        f.last_key = key;
        std::string field;
        // At the top level only the list's own key may not repeat; other keys there are not
        // checked.
        if (stack.size() == 1 && key == list_key) field = key;
        if (f.item) field = item_field(key);
        // item_field maps both spellings to one name, so an item with "displayName" and
        // "display_name" counts as a duplicate. Only the first one found is reported.
        if (!field.empty() && !f.seen.insert(field).second && !duplicate) duplicate = field;
        break;
      }
      default:
        break;
    }
    // True keeps the value: the callback only watches and filters nothing out.
    return true;
  };
  json doc;
  try {
    doc = json::parse(body.begin(), body.end(), track);
  } catch (const json::exception& e) {
    throw ParseError(e.what());
  }
  // Checked after the parse, so a syntax error is reported first, and a duplicate comes before any
  // wrong type.
  if (duplicate) throw ParseError(fmt::format("duplicate field `{}`", *duplicate));
  if (!doc.is_object()) wrong_type(doc, "a map");
  json out = json::array();
  auto it = doc.find(list_key);
  // A missing list means no items, while a list that is null or another type is an error.
  if (it == doc.end()) return out;
  if (!it->is_array()) wrong_type(*it, "a sequence");
  for (const auto& raw : *it) out.push_back(read_item(raw));
  return out;
}

// ---- commands ------------------------------------------------------------------------------------

json index() {
  {
    std::lock_guard<std::mutex> lock(g_cache_mu);
    if (g_cache && std::chrono::duration_cast<std::chrono::seconds>(now() - g_cache->first) < kCacheLife) {
      return g_cache->second;
    }
  }
  const core::HttpClient c = client();
  core::HttpResponse r;
  try {
    r = core::outside_http::get(c, {.url = bases().archive + "/skills.json"}, core::limits::kIndexBytes,
                                fmt::format("索引超过 {} MiB", core::limits::kIndexBytes / core::limits::kMiB));
  } catch (const core::outside_http::HeadFailure& f) {
    throw CommandError("拉取技能索引失败: " + f.text);
  } catch (const core::outside_http::BodyFailure& f) {
    throw CommandError("解析技能索引失败: " + f.text);
  }
  if (!r.ok()) throw CommandError("拉取技能索引失败: HTTP " + core::status_text(r.status));
  json items;
  try {
    items = read_items(r.body, "skills");
  } catch (const ParseError& e) {
    throw CommandError(std::string("解析技能索引失败: ") + e.what());
  }
  // The age counts from the end of the parse, not from the start of the request. The clock is read
  // before the cache lock is taken.
  const auto fetched = now();
  std::lock_guard<std::mutex> lock(g_cache_mu);
  g_cache = std::make_pair(fetched, items);
  return items;
}

// 2 << 20 is 2097152 bytes, or 2 MiB.
constexpr std::size_t kMaxSearchBody = 2u << 20;

json search(const std::string& query, std::optional<std::uint32_t> limit) {
  const std::string q(core::trim_unicode(query));
  // A blank query gives an empty list without any request.
  if (q.empty()) return json::array();
  const core::HttpClient c = client();
  core::HttpResponse r;
  try {
    // The query is encoded so that characters such as "&" cannot start a new parameter. The
    // default of 20 applies only when no limit was given; a limit of 0 is sent as it is.
    r = core::outside_http::get(
        c, {.url = fmt::format("{}/search?q={}&limit={}", bases().api, core::percent_encode(q), limit.value_or(20))},
        kMaxSearchBody);
  } catch (const core::outside_http::HeadFailure& f) {
    throw CommandError("VovorOzo 搜索请求失败: " + f.text);
  } catch (const core::outside_http::BodyFailure& f) {
    throw CommandError("VovorOzo 搜索结果解析失败: " + f.text);
  }
  if (!r.ok()) throw CommandError("VovorOzo 搜索失败: HTTP " + core::status_text(r.status));
  try {
    return read_items(r.body, "results");
  } catch (const ParseError& e) {
    throw CommandError(std::string("VovorOzo 搜索结果解析失败: ") + e.what());
  }
}

// Also true for empty text, which is why install tests for an empty slug first, with its own
// message.
bool only_dots(const std::string& s) { return s.find_first_not_of('.') == std::string::npos; }

// Tries the archive base first, then the API. A HeadFailure or a status that is not ok moves on to
// the second source; a BodyFailure ends the install at once, without asking the API.
std::string download(const std::string& slug) {
  const core::HttpClient c = client();
  const std::string over = "压缩包超过 64 MiB";
  try {
    auto r = core::outside_http::get(c, {.url = fmt::format("{}/skills/{}.zip", bases().archive, core::percent_encode(slug))},
                                     kMaxArchiveBytes, over);
    if (r.ok()) return std::move(r.body);
  } catch (const core::outside_http::HeadFailure&) {
    // dropped: the API is asked instead
  } catch (const core::outside_http::BodyFailure& f) {
    throw CommandError("COS 下载读取失败: " + f.text);
  }
  core::HttpResponse r;
  try {
    r = core::outside_http::get(c, {.url = fmt::format("{}/download?slug={}", bases().api, core::percent_encode(slug))},
                                kMaxArchiveBytes, over);
  } catch (const core::outside_http::HeadFailure& f) {
    throw CommandError("主站下载请求失败: " + f.text);
  } catch (const core::outside_http::BodyFailure& f) {
    throw CommandError("下载读取失败: " + f.text);
  }
  if (!r.ok()) throw CommandError("下载失败: HTTP " + core::status_text(r.status));
  return std::move(r.body);
}

json install(const std::string& slug, const std::optional<std::string>& agent_id) {
  // Without a directory for the agent, the skill goes to the shared skills folder under
  // openclaw_dir().
  const fs::path root = skills::resolve_agent_skills_dir(agent_id).value_or(openclaw_dir() / "skills");
  std::error_code ec;
  if (!fs::exists(root, ec)) {
    ec.clear();
    fs::create_directories(root, ec);
    if (ec) throw CommandError("创建 skills 目录失败: " + core::error_text(ec));
  }
  if (slug.empty()) throw CommandError("Skill slug 不能为空");
  // A slug of dots alone would name the root itself (or its parent).
  if (slug.find("..") != std::string::npos || slug.find('/') != std::string::npos ||
      slug.find('\\') != std::string::npos || only_dots(slug)) {
    throw CommandError("无效的 Skill slug: " + slug);
  }
  const fs::path target = root / slug;
  const std::string archive = download(slug);
  // Reached only when the whole archive is in memory, so a failed download leaves an installed
  // copy of the skill as it was.
  extract_zip(archive, target);
  return {{"path", target.string()}, {"slug", slug}, {"success", true}};
}

// ---- unpacking -----------------------------------------------------------------------------------

struct Reader {
  archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
  std::string error() const {
    const char* e = archive_error_string(a);
    return e ? e : "unknown error";
  }
};

// Only the zip format is enabled, so other archive kinds are not accepted. The bytes are read in
// place: they must outlive the reader.
bool open_zip(Reader& r, std::string_view bytes) {
  archive_read_support_format_zip(r.a);
  return archive_read_open_memory(r.a, bytes.data(), bytes.size()) == ARCHIVE_OK;
}

// The process id separates processes and the counter separates calls within one; the clock part
// tells a new name from a leftover of an earlier process with the same id.
std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  return fmt::format("{}-{}-{}", ::getpid(), counter++,
                     std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
}

// Must be called straight after the failing call, before anything else can change errno.
std::string sys_error() { return core::error_text(std::error_code(errno, std::system_category())); }

// write may take only part of the data, so the rest is offered again: if 60 of 100 bytes are
// taken, 40 remain. A call interrupted by a signal is repeated.
void write_all(int fd, std::string_view data, const std::string& rel) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CommandError(fmt::format("写入文件失败 {}: {}", rel, sys_error()));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes the archive's entries into `dir`, a directory of its own that holds nothing yet.
void unpack_into(std::string_view bytes, const fs::path& dir) {
  std::vector<std::string> names;
  {
    Reader r;
    if (!open_zip(r, bytes)) throw CommandError("打开 zip 失败: " + r.error());
    archive_entry* e = nullptr;
    for (;;) {
      const int rc = archive_read_next_header(r.a, &e);
      // Errors just end this pass; the second pass meets them again and reports them.
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) break;
      const char* n = archive_entry_pathname(e);
      names.emplace_back(n ? n : "");
      // One name past the limit is enough, since the second pass then throws at the same count.
      if (names.size() > kMaxEntries) break;
      archive_read_data_skip(r.a);
    }
  }

  // One top directory that every named entry lies under is dropped from the names.
  std::optional<std::string> prefix;
  for (const std::string& name : names) {
    const std::string first = name.substr(0, name.find('/'));
    if (first.empty()) continue;
    // For "foo/" and "foo/a.md" the prefix is "foo/", and a.md lands directly in `dir`. With
    // "foo/a.md" and "b.md" nothing is dropped. A lone "b.md" gives "b.md/", which it does not
    // start with itself, so the prefix is cleared again.
    if (!prefix) prefix = first + "/";
    if (name.rfind(*prefix, 0) != 0) {
      prefix.reset();
      break;
    }
  }

  Reader r;
  if (!open_zip(r, bytes)) throw CommandError("打开 zip 失败: " + r.error());
  std::size_t entries = 0;
  // Runs across all entries, so the limit is on the unpacked total, not on each file.
  std::uint64_t written = 0;
  std::vector<char> buf(64 * 1024);
  archive_entry* e = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) throw CommandError("读取 zip 条目失败: " + r.error());
    const char* n = archive_entry_pathname(e);
    const std::string name = n ? n : "";
    // Counted before any entry is skipped, so ignored names use up the limit too.
    if (++entries > kMaxEntries) throw CommandError(fmt::format("写入文件失败 {}: 解压后超过限制", name));
    // Such names are passed over without an error, including harmless ones like "a..b".
    if (name.find("..") != std::string::npos) continue;
    std::string rel;
    if (prefix) {
      // Skips the top directory's own entry and names that begin with a slash, which the prefix
      // search ignored.
      if (name.rfind(*prefix, 0) != 0 || name == *prefix) continue;
      rel = name.substr(prefix->size());
    } else {
      if (name.empty()) continue;
      rel = name;
    }
    // An absolute right side would replace `dir` in the join below: with prefix "foo/", the name
    // "foo//x" leaves "/x".
    if (rel.empty() || rel.front() == '/') continue;
    const fs::path path = dir / rel;
    std::error_code ec;
    if (rel.back() == '/' || rel.back() == '\\') {
      fs::create_directories(path, ec);
      continue;
    }
    // An error here is not reported by itself; the open that follows fails and names the file.
    fs::create_directories(path.parent_path(), ec);
    // A name that occurs twice ends with the later content, as the file is truncated. O_NOFOLLOW
    // refuses a link as the last part of the path. Permissions come from 0666 and the umask, not
    // from the archive, so execute bits are not restored.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw CommandError(fmt::format("创建文件失败 {}: {}", rel, sys_error()));
    // Closes the file at the end of each turn of the loop, also on `continue` and when a write
    // throws.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    if (archive_entry_filetype(e) == AE_IFLNK) {
      // A link is not restored: its target's text becomes the file's content.
      const char* link = archive_entry_symlink(e);
      const std::string_view text = link ? link : "";
      written += text.size();
      if (written > kMaxUnpackedBytes) throw CommandError(fmt::format("写入文件失败 {}: 解压后超过限制", rel));
      write_all(fd, text, rel);
      continue;
    }
    for (;;) {
      const la_ssize_t got = archive_read_data(r.a, buf.data(), buf.size());
      if (got == 0) break;
      if (got < 0) throw CommandError(fmt::format("写入文件失败 {}: {}", rel, r.error()));
      // Added and checked before the write, so the bytes on disk do not pass the limit. The count
      // is of data actually unpacked, not of a size stated in the archive.
      written += static_cast<std::uint64_t>(got);
      if (written > kMaxUnpackedBytes) throw CommandError(fmt::format("写入文件失败 {}: 解压后超过限制", rel));
      write_all(fd, std::string_view(buf.data(), static_cast<std::size_t>(got)), rel);
    }
  }
}

}  // namespace

// Replaces whatever is at `target`, so files that only the old copy had are gone afterwards. If
// unpacking fails, the target has not been touched.
void extract_zip(std::string_view archive, const fs::path& target) {
  // The new copy is unpacked beside the target and takes its place only once complete.
  const fs::path parent = target.parent_path();
  const std::string base = target.filename().string();
  // Staging shares the target's parent so that the final step can be a rename and not a copy. For
  // "skills/foo" the name starts with ".foo.installing-".
  const fs::path staging = parent / fmt::format(".{}.installing-{}", base, unique_suffix());
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) throw CommandError("创建目录失败: " + core::error_text(ec));
  try {
    unpack_into(archive, staging);
  } catch (...) {
    // A cleanup error is ignored so that the caller gets the original exception.
    fs::remove_all(staging, ec);
    throw;
  }
  // Looks at the link itself, so a link whose target is gone still counts as an old copy to move
  // away.
  const fs::file_status old_status = fs::symlink_status(target, ec);
  if (fs::exists(old_status) || fs::is_symlink(old_status)) {
    const fs::path old = parent / fmt::format(".{}.replaced-{}", base, unique_suffix());
    // A directory cannot be renamed onto one that is not empty, so the old copy is first moved
    // aside. That also keeps it available for putting back.
    fs::rename(target, old, ec);
    if (ec) {
      fs::remove_all(staging, ec);
      throw CommandError("清理旧目录失败: " + core::error_text(ec));
    }
    fs::rename(staging, target, ec);
    if (ec) {
      const std::string text = core::error_text(ec);
      std::error_code ignored;
      // Puts the old copy back. The error text was taken beforehand, and the separate code keeps
      // these cleanup steps from altering what is reported.
      fs::rename(old, target, ignored);
      fs::remove_all(staging, ignored);
      throw CommandError("创建目录失败: " + text);
    }
    fs::remove_all(old, ec);  // a link is removed itself, never what it points to
    // The new copy is already in place here; this error concerns only removing the old one.
    if (ec) throw CommandError("清理旧目录失败: " + core::error_text(ec));
  } else {
    ec.clear();
    fs::rename(staging, target, ec);
    if (ec) {
      const std::string text = core::error_text(ec);
      std::error_code ignored;
      fs::remove_all(staging, ignored);
      throw CommandError("创建目录失败: " + text);
    }
  }
}

// An absent argument leaves that base as it is. A cached index survives the change, so call
// reset_index_cache_for_tests as well to have it fetched from the new base.
void set_bases_for_tests(std::optional<std::string> archive_base, std::optional<std::string> api_base) {
  std::lock_guard<std::mutex> lock(g_bases_mu);
  if (archive_base) bases_slot().archive = *archive_base;
  if (api_base) bases_slot().api = *api_base;
}

// An empty function brings back the real clock.
void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard<std::mutex> lock(g_clock_mu);
  g_clock = std::move(clock);
}

void reset_index_cache_for_tests() {
  std::lock_guard<std::mutex> lock(g_cache_mu);
  g_cache.reset();
}

}  // namespace vovorozo

// Binds the command names to the functions above. An absent "limit" or "agentId" is passed on as
// absent, and search and install choose the default.
void register_vovorozo_commands() {
  using dispatch::Args;
  dispatch::register_handler("vovorozo_index", [](const Args&) -> ordered_json { return vovorozo::index(); });
  dispatch::register_handler("vovorozo_search", [](const Args& a) -> ordered_json {
    return vovorozo::search(a.text("query"), a.opt_u32("limit"));
  });
  dispatch::register_handler("vovorozo_install", [](const Args& a) -> ordered_json {
    return vovorozo::install(a.text("slug"), a.opt_text("agentId"));
  });
}

}  // namespace commands
