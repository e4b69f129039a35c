/*
 * Drives the front-end lookup from request path to response: an exact search in a table of
 * brotli-compressed files, a resolver that adds fallbacks and a content type, and a handler that
 * lets an update directory answer before that table. Most tests build a small table in memory and
 * pass a span of it, so their results do not hang on the files built into the program. The handler
 * tests also get a temporary directory, which holds no update until activate() writes one. A
 * single test turns to the real generated table and compares it with the front-end build on disk.
 */
#include "shell/scheme.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "shell/assets.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace {
using shell::AssetEntry;
using testing_support::TempDir;

// The newline and blanks before the doctype are deliberate: a missing script that falls back to
// this page becomes "text/html" only if the sniffer skips leading white space.
const std::string kIndex = "\n  <!DOCTYPE html>\n<html><head><title>t</title></head></html>";
// The explicit length keeps the bytes after the first NUL. Built from the bare literal, the string
// would end after 8 of its 16 bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
// This one starts with a NUL, so without the length it would be an empty string.
const std::string kIco = std::string("\0\0\1\0\1\0\x10\x10", 8);

// An asset table built like the generated one: keys sorted, each file one brotli stream.
using Files = std::vector<std::pair<std::string, std::string>>;

// Owns the keys and compressed bytes that its entries refer to. A span taken from it is valid just
// as long as the table lives, so tests keep the table in a named variable or a member.
class FixtureTable {
 public:
  explicit FixtureTable(Files files) {
    // Pairs compare by their first member first, so this puts the files in key order whatever
    // order a test lists them in.
    std::sort(files.begin(), files.end());
    for (auto& [key, raw] : files) {
      // The buffer has room for the encoder's worst case plus a little slack. n goes in as the
      // capacity and comes back as the length written, which is why the string is cut to n
      // afterwards. An empty file still gives a stream of at least one byte.
      std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
      std::size_t n = out.size();
      // EXPECT is used because the ASSERT macros return from the function, which a constructor
      // does not allow.
      EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, raw.size(),
                                        reinterpret_cast<const uint8_t*>(raw.data()), &n,
                                        reinterpret_cast<uint8_t*>(out.data())));
      out.resize(n);
      keys_.push_back(key);
      blobs_.push_back(std::move(out));
    }
    // Entries are made in a second pass, after both vectors have stopped growing. A push_back can
    // move the strings to new storage, and a short string keeps its characters inside itself, so
    // an address taken during the first loop could dangle.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back({keys_[i], reinterpret_cast<const unsigned char*>(blobs_[i].data()), blobs_[i].size()});
    }
  }
  FixtureTable(const FixtureTable&) = delete;  // the entries point into this object
  FixtureTable& operator=(const FixtureTable&) = delete;
  std::span<const AssetEntry> span() const { return entries_; }

 private:
  std::vector<std::string> keys_, blobs_;
  std::vector<AssetEntry> entries_;
};

// The table can be neither copied nor moved, so it has to be returned as an unnamed temporary,
// which is built directly in the caller's variable. Returning a named local would not compile.
FixtureTable standard_table() {
  return FixtureTable(Files{
      {"/index.html", kIndex},
      {"/assets/main-1a2b.js", "console.log('main')"},
      {"/assets/main-1a2b.css", "body{color:red}"},
      {"/images/tavlin-mark.svg", "<!-- mark --> <svg xmlns='http://www.w3.org/2000/svg'/>"},
      {"/images/assistant avatar.png", kPng},
      {"/favicon.ico", kIco},
      {"/locales/zh-CN.json", "{\"a\":1}"},
      {"/guide.html", "guide page"},
      {"/docs/index.html", "docs page"},
      {"/lib.mjs.html", "export {}"},
      {"/x\xEF\xBF\xBD.css", "p{}"},
      {"/empty.txt", ""},
  });
}

TEST(AssetResolve, LooksUpWithFallbacksAndTypes) {
  const FixtureTable table = standard_table();
  // Some rows traced: "/guide" is no key, but "/guide.html" is. "/lib.mjs" finds "/lib.mjs.html"
  // and still counts as a script. "/x%FF.css" decodes to the lone byte FF, which becomes the three
  // bytes EF BF BD of the stored key. "/empty.txt" shows that a file of no bytes counts as found
  // and does not lead to the entry page.
  struct Case {
    const char* path;
    std::string bytes;
    const char* type;
  } cases[] = {
      {"/", kIndex, "text/html"},
      {"", kIndex, "text/html"},
      {"/index.html", kIndex, "text/html"},
      {"index.html", kIndex, "text/html"},
      {"/assets/main-1a2b.js", "console.log('main')", "text/javascript"},
      {"assets/main-1a2b.js/", "console.log('main')", "text/javascript"},
      {"/assets/main-1a2b.css", "body{color:red}", "text/css"},
      // a missing script falls back to the entry page, recognised by its bytes
      {"/assets/missing-0000.js", kIndex, "text/html"},
      // an SVG is never sniffed (this one starts like an HTML comment)
      {"/images/tavlin-mark.svg", "<!-- mark --> <svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
      {"/images/assistant%20avatar.png", kPng, "image/png"},
      {"/favicon.ico", kIco, "image/vnd.microsoft.icon"},
      {"/locales/zh-CN.json", "{\"a\":1}", "application/json"},
      {"/guide", "guide page", "text/html"},  // ".html" appended
      {"/docs/", "docs page", "text/html"},   // "/index.html" appended
      {"/docs", "docs page", "text/html"},
      // the requested path decides the type, not the key that was found
      {"/lib.mjs", "export {}", "text/javascript"},
      {"/x%FF.css", "p{}", "text/css"},  // invalid UTF-8 decodes to U+FFFD
      {"/%ZZ", kIndex, "text/html"},     // a stray "%" stays as it is
      {"/empty.txt", "", "text/html"},
      {"//", kIndex, "text/html"},
  };
  for (const auto& c : cases) {
    auto got = shell::asset_resolve(table.span(), c.path);
    // Stops before an empty result would be dereferenced below.
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(got->bytes, c.bytes) << c.path;
    EXPECT_EQ(got->content_type, c.type) << c.path;
  }
}

// Requested as a script, so only the byte sniffer can make it "text/html".
TEST(AssetResolve, SniffsHtmlLikeABrowser) {
  // The rows fix the sniffer's rule: leading tab, CR, LF and blanks are skipped, letter case does
  // not matter, and the tag must come first and be complete. "<htmlx>" fails because its name goes
  // on after "html", and "<svg>" because that tag is not taken as a sign of HTML.
  struct Case {
    std::string bytes;
    const char* type;
  } cases[] = {
      {"<!doctype html><p>", "text/html"},
      {"\t\r\n <HTML lang=en>", "text/html"},
      {"<head>", "text/html"},
      {"<!-- c -->", "text/html"},
      {"<p>x", "text/html"},
      {"<html", "text/javascript"},  // no closing blank or ">"
      {"<htmlx>", "text/javascript"},
      {"x <html>", "text/javascript"},
      {"<svg>", "text/javascript"},
  };
  for (const auto& c : cases) {
    const FixtureTable table(Files{{"/index.html", kIndex}, {"/page.js", c.bytes}});
    auto got = shell::asset_resolve(table.span(), "/page.js");
    ASSERT_TRUE(got);
    // PrintToString writes tabs and line ends as escapes, so the failing row can be recognised in
    // the output.
    EXPECT_EQ(got->content_type, c.type) << testing::PrintToString(c.bytes);
  }
}

TEST(AssetGet, ExactKeyOnly) {
  const FixtureTable table = standard_table();
  EXPECT_EQ(shell::asset_get(table.span(), "/index.html"), kIndex);
  // A file without content gives a present but empty string, which differs from the empty result
  // for an unknown key.
  EXPECT_EQ(shell::asset_get(table.span(), "/empty.txt"), "");
  EXPECT_FALSE(shell::asset_get(table.span(), "index.html"));
  EXPECT_FALSE(shell::asset_get(table.span(), "/INDEX.html"));
  EXPECT_FALSE(shell::asset_get(table.span(), "/zzz"));
  // A table without entries must be searchable too.
  EXPECT_FALSE(shell::asset_get(std::span<const AssetEntry>(), "/index.html"));
}

// The fallback is itself a lookup of "/index.html". Without that key a miss stays a miss, while
// exact hits go on working.
TEST(AssetResolve, NothingWithoutEntryPage) {
  const FixtureTable table(Files{{"/app.js", "x"}});
  EXPECT_FALSE(shell::asset_resolve(table.span(), "/"));
  EXPECT_FALSE(shell::asset_resolve(table.span(), "/missing.js"));
  EXPECT_TRUE(shell::asset_resolve(table.span(), "/app.js"));
}

// The generated table holds exactly the files of the front-end build it was made from.
TEST(AssetTable, MatchesBuildOutput) {
  const std::filesystem::path dist = std::filesystem::path(TAVLIN_SOURCE_DIR) / "web" / "dist";
  auto table = shell::asset_table();
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));
  std::size_t files = 0;
  std::error_code ec;
  // Without a build directory the count stays 0 and the table must then be empty, so the size
  // check stands outside this branch. Passing ec makes a missing directory give false and not an
  // exception.
  if (std::filesystem::is_directory(dist, ec)) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dist)) {
      if (!e.is_regular_file()) continue;
      ++files;
      // generic_string() uses forward slashes on any platform, so dist/assets/a.js becomes
      // "/assets/a.js", the form the keys have.
      const std::string key = "/" + e.path().lexically_relative(dist).generic_string();
      std::ifstream in(e.path(), std::ios::binary);
      const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      EXPECT_EQ(shell::asset_get(key), raw) << key;
    }
  }
  EXPECT_EQ(table.size(), files);
}

class SchemeRequest : public ::testing::Test {
 protected:
  // The default version has blanks and a line end around it and must still count as active, so the
  // comparison has to ignore them. The file itself is served unchanged.
  void activate(const std::string& version = " 2.2 \n") {
    tmp_.write("web-update/index.html", "<!doctype html>updated");
    tmp_.write("web-update/.ready", "");
    tmp_.write("web-update/.version", version);
    tmp_.write("web-update/assets/main-1a2b.js", "console.log('updated')");
    tmp_.write("web-update/Index.HTML", "upper");
    // Lies beside the update directory, so that "/../notes.txt" names a file that really exists.
    tmp_.write("notes.txt", "outside");
  }
  shell::SchemeResponse get(std::string_view path) {
    return shell::handle_scheme_request(path, tmp_.path() / "web-update", table_.span());
  }

  TempDir tmp_;
  FixtureTable table_ = standard_table();
};

TEST_F(SchemeRequest, ServesEmbeddedFrontEndWithoutUpdate) {
  for (const char* path : {"", "/", "/index.html"}) {
    auto r = get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.content_type, "text/html") << path;
    EXPECT_EQ(r.body, kIndex) << path;
  }
  auto js = get("/assets/main-1a2b.js");
  EXPECT_EQ(js.content_type, "text/javascript");
  EXPECT_EQ(js.body, "console.log('main')");
  auto svg = get("/images/tavlin-mark.svg");
  EXPECT_EQ(svg.content_type, "image/svg+xml");
  auto spaced = get("/images/assistant%20avatar.png");
  EXPECT_EQ(spaced.content_type, "image/png");
  EXPECT_EQ(spaced.body, kPng);
}

TEST_F(SchemeRequest, ActiveUpdateTakesOverFileByFile) {
  activate();
  // The content type tells which source answered: scripts from the update are
  // "application/javascript", embedded ones "text/javascript". For files of the update the
  // extension is matched with its case, so "Index.HTML" is sent as plain bytes. "/assets/" is a
  // directory in the update, not a file, and therefore goes on to the embedded lookup.
  struct Case {
    const char* path;
    const char* type;
    std::string body;
  } cases[] = {
      {"/", "text/html", "<!doctype html>updated"},
      {"", "text/html", "<!doctype html>updated"},
      {"/assets/main-1a2b.js", "application/javascript", "console.log('updated')"},
      {"/Index.HTML", "application/octet-stream", "upper"},
      {"/.version", "application/octet-stream", " 2.2 \n"},
      // files the update lacks come from the embedded front end
      {"/images/tavlin-mark.svg", "image/svg+xml", "<!-- mark --> <svg xmlns='http://www.w3.org/2000/svg'/>"},
      {"/assets/main-1a2b.css", "text/css", "body{color:red}"},
      // never outside the update directory: these fall back to the embedded lookup
      {"/../notes.txt", "text/html", kIndex},
      {"//etc/hosts", "text/html", kIndex},
      {"/assets/", "text/html", kIndex},
  };
  for (const auto& c : cases) {
    auto r = get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
}

TEST_F(SchemeRequest, InactiveUpdateIsIgnored) {
  // The marker file is in place here, so the version alone keeps this update from being used.
  activate("2.1.1");
  EXPECT_EQ(get("/").body, kIndex);
  EXPECT_EQ(get("/assets/main-1a2b.js").body, "console.log('main')");

  // Writes the update again, marker included, then takes the marker away. "/Index.HTML" exists on
  // disk but is no embedded key, so it gives the entry page.
  activate("2.1.2");
  std::filesystem::remove(tmp_.path() / "web-update/.ready");
  EXPECT_EQ(get("/").body, kIndex);
  EXPECT_EQ(get("/Index.HTML").body, kIndex);
}

TEST_F(SchemeRequest, NotFoundWithoutEntryPage) {
  // Without an entry page the embedded lookup can fail, which is the way to a 404. That reply
  // carries no content type.
  const FixtureTable bare(Files{{"/app.js", "x"}});
  auto r = shell::handle_scheme_request("/missing.js", tmp_.path() / "web-update", bare.span());
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Not Found");
  EXPECT_FALSE(r.content_type);

  // an active update still serves what it has
  activate();
  r = shell::handle_scheme_request("/assets/main-1a2b.js", tmp_.path() / "web-update", bare.span());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "console.log('updated')");
}

}  // namespace
