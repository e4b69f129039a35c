/*
 * Decides whether files in an update directory may be served in place of the built-in front end,
 * and with which content type. resolve_active_update_file first requires the marker files and a
 * version strictly newer than the running one, then turns the requested path into a file below the
 * directory. Versions are compared by their numeric parts alone. No state is kept: the directory
 * is examined again on each call, so a change there takes effect with the next one.
 */
#include "commands/panel/update.hpp"

#include <charconv>
#include <system_error>
#include <vector>

#include "app/config.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"

namespace commands {
namespace fs = std::filesystem;
namespace {

// The numeric parts of a version text: leading "v"s dropped, split at ".", only parts that read
// as an unsigned 32-bit number ("+" allowed before the digits) kept, in order.
std::vector<std::uint32_t> version_parts(std::string_view v) {
  while (v.starts_with('v')) v.remove_prefix(1);
  std::vector<std::uint32_t> out;
  for (;;) {
    std::size_t dot = v.find('.');
    std::string_view part = v.substr(0, dot);
    if (part.starts_with('+')) part.remove_prefix(1);
    std::uint32_t n = 0;
    if (!part.empty() && part.front() >= '0' && part.front() <= '9') {
      auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
      // A part must be digits to its end and fit 32 bits: "1.2.3-beta" gives {1, 2}, and
      // 4294967296 is dropped.
      if (ec == std::errc() && end == part.data() + part.size()) out.push_back(n);
    }
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return out;
}

// Length in bytes of a Unicode white-space character at the start (or, with `back`, at the end)
// of `s`, or 0.
std::size_t space_len(std::string_view s, bool back) {
  // Returning 0 for empty text is what ends the loops in trim.
  if (s.empty()) return 0;
  char c = back ? s.back() : s.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Each entry is a UTF-8 sequence of two or three bytes, so the length returned is the number of
  // bytes to cut, not 1.
  static constexpr std::string_view kWide[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  for (std::string_view w : kWide) {
    if (back ? s.ends_with(w) : s.starts_with(w)) return w.size();
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = space_len(s, false)) s.remove_prefix(n);
  while (std::size_t n = space_len(s, true)) s.remove_suffix(n);
  return s;
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

// Missing parts count as 0, so "1.2" equals "1.2.0" and either order gives true; "1.10" beats
// "1.9" because 10 > 9.
bool version_ge(std::string_view a, std::string_view b) {
  const auto pa = version_parts(a);
  const auto pb = version_parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    std::uint32_t x = i < pa.size() ? pa[i] : 0;
    std::uint32_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y;
  }
  return true;
}

std::string mime_from_path(std::string_view path) {
  std::size_t dot = path.rfind('.');
  // Without a dot the whole path is taken as the extension. Matching is case-sensitive, so "a.PNG"
  // gets the fallback type.
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "application/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff") return "font/woff";
  if (ext == "woff2") return "font/woff2";
  if (ext == "ttf") return "font/ttf";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

std::optional<fs::path> resolve_active_update_file(const fs::path& update_dir, std::string_view relative_path) {
  if (!regular_file(update_dir / "index.html")) return std::nullopt;
  if (!regular_file(update_dir / ".ready")) return std::nullopt;

  std::error_code ec;
  auto text = core::read_file(update_dir / ".version", ec);
  if (!text || !core::utf8_valid(*text)) return std::nullopt;
  std::string_view version = trim(*text);
  if (version.empty()) return std::nullopt;
  // Passes only a strictly newer version: the second test rejects an equal one, since version_ge
  // is then true both ways.
  if (!version_ge(version, app::kVersion) || version_ge(app::kVersion, version)) return std::nullopt;

  if (relative_path.starts_with('/')) return std::nullopt;  // starts at the root
  fs::path clean;
  std::string_view rest = relative_path;
  for (;;) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    // Refused even where it would stay inside, as in "a/../b.js".
    if (seg == "..") return std::nullopt;
    // Empty and "." segments vanish: "a//./b.js" becomes "a/b.js".
    if (!seg.empty() && seg != ".") clean /= fs::path(std::string(seg));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // "" and "." name no file; index.html must be asked for by name.
  if (clean.empty()) return std::nullopt;

  fs::path file = update_dir / clean;
  if (!regular_file(file)) return std::nullopt;
  return file;
}

}  // namespace commands
