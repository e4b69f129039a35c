/*
 * Covers the decisions behind serving web files from an update directory: whether its version
 * beats the built-in one, which file a relative path names, and which content type goes with it.
 * version_ge compares version texts; resolve_active_update_file gives a path only for a complete,
 * strictly newer update; mime_from_path looks at the path text alone. UpdateResolve starts every
 * test from an update that is accepted, so a refusal can be traced to the one thing the test
 * changed.
 */
#include "commands/panel/update.hpp"

#include <gtest/gtest.h>

#include "tests/unit/support/temp_dir.hpp"

namespace {
using commands::mime_from_path;
using commands::resolve_active_update_file;
using commands::version_ge;
using testing_support::TempDir;

TEST(UpdateVersionGe, ComparesNumericParts) {
  // Leading "v"s are stripped, the text is split at dots, and parts that are not unsigned 32-bit
  // numbers are dropped, which moves later parts up. "2.1.0-ce.1" splits into 2, 1, "0-ce" and 1
  // and so reads as 2.1.1, while plain "2.1.0" keeps its 0 and is lower. "beta" leaves no numbers
  // and equals "0".
  struct Case {
    const char* a;
    const char* b;
    bool ge;
  } cases[] = {
      {"2.1.0-ce.1", "2.1.0-ce.1", true},
      {"2.1.1", "2.1.0-ce.1", true},  // "0-ce" is dropped: both read as 2.1.1
      {"2.1.0-ce.1", "2.1.1", true},
      {"2.1.0", "2.1.0-ce.1", false},
      {"2.1.0-ce.2", "2.1.0-ce.1", true},
      {"2.1.0-ce.1", "2.1.0-ce.2", false},
      {"2.1.1.1", "2.1.1", true},
      {"2.1.1", "2.1.1.1", false},
      {"2.1.1", "2.1.1.0", true},  // a missing position counts as 0
      {"3", "2.9.9", true},
      {"10.0", "9.99", true},  // numbers, not text
      {"vv2.2", "2.2", true},
      {"V2.2", "2.2", false},  // only lower-case v is dropped; "V2" is not a number
      {"+2.2", "2.2", true},
      {"2..2", "2.2", true},  // empty parts vanish without a gap
      {"beta", "0", true},
      {"beta", "0.0.1", false},
      {"4294967296.9", "9", true},   // overflowing part dropped: reads as 9
      {"4294967295", "4294967294", true},
      {"-1.5", "5", true},  // "-1" is not unsigned: reads as 5
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_ge(c.a, c.b), c.ge) << c.a << " >= " << c.b;
  }
}

TEST(UpdateMimeFromPath, UsesTextAfterLastDot) {
  // The match is case-sensitive and ignores slashes: "dir.js/file" yields "js/file" and ".version"
  // yields "version", neither of which is a known extension. Whatever is not known gets the
  // generic binary type.
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"index.html", "text/html"},
      {"assets/app-1a2b.js", "application/javascript"},
      {"m.mjs", "application/javascript"},
      {"a.min.css", "text/css"},
      {"zh-CN.json", "application/json"},
      {"i.png", "image/png"},
      {"i.jpg", "image/jpeg"},
      {"i.jpeg", "image/jpeg"},
      {"i.gif", "image/gif"},
      {"images/mark.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"f.ttf", "font/ttf"},
      {"m.wasm", "application/wasm"},
      {"Index.HTML", "application/octet-stream"},
      {".version", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"html", "text/html"},  // no dot: the whole path is the extension
      {"dir.js/file", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mime_from_path(c.path), c.type) << c.path;
  }
}

class UpdateResolve : public ::testing::Test {
 protected:
  // Builds an update that passes every check. The .ready marker is empty because its presence is
  // what counts. notes.txt sits beside the update directory, so "../notes.txt" names a real file
  // and its refusal is not just a failed lookup.
  void SetUp() override {
    dir_ = tmp_.path() / "web-update";
    tmp_.write("web-update/index.html", "<!doctype html>");
    tmp_.write("web-update/.ready", "");
    tmp_.write("web-update/.version", "2.2\n");
    tmp_.write("web-update/assets/app.js", "export {}");
    tmp_.write("notes.txt", "outside");
  }
  std::optional<std::filesystem::path> resolve(std::string_view rel) { return resolve_active_update_file(dir_, rel); }

  TempDir tmp_;
  std::filesystem::path dir_;
};

TEST_F(UpdateResolve, VersionMustBeStrictlyNewer) {
  struct Case {
    std::string version;
    bool active;
  } cases[] = {
      {"2.1.1", false},        // same as the built-in 2.1.0-ce.1 (2.1.1)
      {"2.1.0", false},
      {"v2.1.1-ce.1", false},  // reads as 2.1.1
      {"beta", false},
      {"", false},
      {" \n\t", false},
      {"2.1.0-ce.2", true},
      {"2.1.2", true},
      {"2.2", true},
      {"3", true},
      {"2.1.1.1", true},
      {"  2.2  \n", true},
      {"\xE3\x80\x80" "2.2\r\n", true},  // Unicode white space is trimmed too
      {"2.2\xFF", false},                 // not UTF-8
  };
  for (const auto& c : cases) {
    // Only this file changes between cases, so the expected switches also show that the version is
    // read anew on each call.
    tmp_.write("web-update/.version", c.version);
    // PrintToString writes control characters as escapes, which keeps the white space cases apart
    // in a failure message.
    EXPECT_EQ(resolve("assets/app.js").has_value(), c.active) << "version " << testing::PrintToString(c.version);
  }
}

TEST_F(UpdateResolve, RequiresEveryMarkerAsRegularFile) {
  // Confirms the starting point; without it the refusals below could have some other cause.
  ASSERT_EQ(resolve("assets/app.js"), dir_ / "assets/app.js");

  std::filesystem::remove(dir_ / ".ready");
  EXPECT_FALSE(resolve("assets/app.js"));
  // A directory with the marker's name does not count as the marker.
  std::filesystem::create_directory(dir_ / ".ready");
  EXPECT_FALSE(resolve("assets/app.js"));
  std::filesystem::remove(dir_ / ".ready");
  // Each marker is put back before the next is removed, so one check at a time is responsible for
  // the refusal.
  tmp_.write("web-update/.ready", "");

  std::filesystem::remove(dir_ / "index.html");
  EXPECT_FALSE(resolve("assets/app.js"));
  tmp_.write("web-update/index.html", "");

  std::filesystem::remove(dir_ / ".version");
  EXPECT_FALSE(resolve("assets/app.js"));

  // An absent directory gives an empty result, not a filesystem exception.
  EXPECT_FALSE(resolve_active_update_file(tmp_.path() / "missing", "index.html"));
}

TEST_F(UpdateResolve, CleansRelativePath) {
  // "." parts and doubled or trailing slashes are dropped, so "./assets//app.js" becomes
  // "assets/app.js". A path with nothing left after that is refused, as is one that names a
  // directory. Dot files such as .version are served like any other.
  struct Case {
    const char* rel;
    const char* served;  // relative to the update directory, or null
  } cases[] = {
      {"index.html", "index.html"},
      {"assets/app.js", "assets/app.js"},
      {"./assets//app.js", "assets/app.js"},
      {"assets/./app.js/", "assets/app.js"},
      {".version", ".version"},
      {"../notes.txt", nullptr},
      {"assets/../index.html", nullptr},  // any ".." is refused, even one that stays inside
      {"/etc/hosts", nullptr},            // starts at the root
      {"", nullptr},
      {".", nullptr},
      {"//", nullptr},
      {"assets", nullptr},  // a directory
      {"assets/missing.js", nullptr},
  };
  for (const auto& c : cases) {
    auto got = resolve(c.rel);
    if (c.served) {
      EXPECT_EQ(got, dir_ / c.served) << c.rel;
    } else {
      // The streamed part is evaluated only when the check fails, that is when got holds a path,
      // so the dereference is valid.
      EXPECT_FALSE(got) << c.rel << " gave " << got->string();
    }
  }
}

}  // namespace
