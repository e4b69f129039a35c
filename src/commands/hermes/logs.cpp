// The log files Hermes Agent writes into <home>/logs: the list, and the tail of one file split into
// time, level and message.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "commands/hermes/agent_api.hpp"
#include "commands/hermes/runtime.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace hermes {
namespace fs = std::filesystem;
using dispatch::CommandError;
using nlohmann::ordered_json;

namespace {

// Used when the caller gives no `lines`. The count is of raw lines at the end of the file, taken
// before blank lines and other levels are dropped, so fewer entries may come back.
constexpr std::uint64_t kDefaultLines = 200;

// Decodes one UTF-8 character at `i` (valid input); returns its code point and moves `i` past it.
char32_t next_char(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three, else
  // four. U+3000 is stored as E3 80 80, so n is 3, the lead gives 3, and two shifts by six bits
  // make 0x3000.
  size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the view is taken as one byte, which keeps the loop below
  // from reading past it.
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

// The code points with the Unicode White_Space property. The zero-width space U+200B lacks it and
// so does not split a line.
bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Changes ASCII letters and nothing else; bytes of longer UTF-8 characters fall outside a to z and
// pass through.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Modification time as decimal seconds since 1970, following symbolic links. A failed stat or an
// earlier time gives empty text, which the list sorts last.
std::string modified_text(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return {};
  return std::to_string(st.st_mtim.tv_sec);
}

ordered_json hermes_logs_list(const dispatch::Args&) {
  const fs::path dir = hermes_home() / "logs";
  struct Entry {
    std::string name;
    std::uint64_t size;
    std::string modified;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A logs directory that is missing or can't be opened gives an empty list, not an error. A
  // failure later in the walk keeps the entries gathered so far.
  if (ec) return ordered_json::array();
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = core::utf8_lossy(it->path().filename().native());
    // The suffix must match exactly, case included, so a rotated name such as agent.log.1 is left
    // out.
    if (!name.ends_with(".log") && !name.ends_with(".txt") && !name.ends_with(".jsonl")) continue;
    std::error_code size_ec;
    auto size = fs::file_size(it->path(), size_ec);
    // file_size may refuse what is not a regular file, so stat supplies the size then. A broken
    // link fails both and is listed with size 0 and no time.
    if (size_ec) {
      struct stat st{};
      size = ::stat(it->path().c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
    }
    entries.push_back({name, static_cast<std::uint64_t>(size), modified_text(it->path())});
  }
  // Times are compared as text, newest first. This agrees with numeric order while both have the
  // same number of digits, as the ten-digit seconds from 2001 to 2286 do.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
  ordered_json out = ordered_json::array();
  for (const auto& e : entries) out.push_back(ordered_json{{"name", e.name}, {"size", e.size}, {"modified", e.modified}});
  return out;
}

// Whether `text` is UTF-8, checked in pieces that end at line feeds (a line feed never sits inside
// a character), skipping pieces of plain ASCII, which is most of a log, a word at a time.
bool valid_text(std::string_view text) {
  constexpr size_t kPiece = 1 << 16;
  while (!text.empty()) {
    size_t end = text.size() <= kPiece ? text.size() : text.find('\n', kPiece);
    // Takes the line feed into the piece, or the rest of the text when none follows. With a line
    // feed at offset 65600 the piece is 65601 bytes long.
    end = end == std::string_view::npos ? text.size() : end + (end < text.size());
    std::string_view piece = text.substr(0, end);
    text.remove_prefix(end);
    bool ascii = true;
    size_t i = 0;
    for (; ascii && i + 8 <= piece.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, piece.data() + i, 8);
      // The mask picks the top bit of all eight bytes, so byte order doesn't matter. One set bit
      // ends the scan, and the whole piece then goes to the full check.
      ascii = (word & 0x8080808080808080ull) == 0;
    }
    for (; ascii && i < piece.size(); ++i) ascii = static_cast<unsigned char>(piece[i]) < 0x80;
    if (!ascii && !core::utf8_valid(piece)) return false;
  }
  return true;
}

// Compares whole path components, so /h/logs2/a is not inside /h/logs, as a text prefix test would
// say. `dir` itself counts as inside. Links and ".." are not resolved here, so both paths must
// already be canonical.
bool inside(const fs::path& file, const fs::path& dir) {
  auto f = file.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

ordered_json hermes_logs_read(const dispatch::Args& args) {
  const std::string& name = args.text("name");
  const std::uint64_t count = args.opt_u64("lines").value_or(kDefaultLines);
  const std::string filter = upper(args.opt_text("level").value_or(""));
  const fs::path dir = hermes_home() / "logs";
  // An absolute `name` replaces `dir` here and ".." can lead out of it, so nothing is read until
  // the resolved path has been compared below.
  const fs::path path = dir / name;
  std::error_code ec;
  // symlink_status does not follow the last link, so a broken link passes here and fails in
  // canonical as a path error.
  if (!fs::exists(fs::symlink_status(path, ec))) throw CommandError("Log file not found: " + name);
  const fs::path real = fs::canonical(path, ec);
  if (ec) throw CommandError("Path error: " + core::error_text(ec));
  // The directory is resolved too, because it may be reached through a link; otherwise files that
  // belong to it would fail the comparison.
  const fs::path real_dir = fs::canonical(dir, ec);
  if (ec) throw CommandError("Path error: " + core::error_text(ec));
  if (!inside(real, real_dir)) throw CommandError("Access denied");
  std::error_code read_ec;
  auto text = core::read_file(real, read_ec);
  if (!text) throw CommandError("Failed to read log: " + core::error_text(read_ec));
  // The whole file is checked, so bad bytes far above the requested tail also fail the read.
  // next_char relies on this check.
  if (!valid_text(*text)) throw CommandError("Failed to read log: stream did not contain valid UTF-8");

  // Only the tail is split: the last `count` lines begin after the count-th line feed from the
  // end (a line feed that ends the file closes the last line and starts none).
  std::string_view tail = *text;
  // Without this, `seen` would never equal zero and the whole file would be returned.
  if (count == 0) tail = {};
  size_t end = tail.size();
  if (end > 0 && tail[end - 1] == '\n') --end;
  // For "a\nb\nc\n" and count 2, `end` starts at 5, line feeds are found at 3 and then 1, and
  // "b\nc\n" remains. A file with fewer lines is kept whole.
  for (std::uint64_t seen = 0; end > 0 && !tail.empty();) {
    const size_t nl = tail.rfind('\n', end - 1);
    if (nl == std::string_view::npos) break;
    if (++seen == count) {
      tail.remove_prefix(nl + 1);
      break;
    }
    end = nl;
  }
  const auto lines = core::split_lines(tail);
  const bool all = filter.empty() || filter == "ALL";
  ordered_json out = ordered_json::array();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = core::trim_unicode(lines[i]);
    if (t.empty()) continue;
    auto parts = parse_log_line(t);
    // With a level filter, lines that don't parse are dropped as well. Levels must be equal apart
    // from ASCII case, so WARN does not select WARNING.
    if (!all && (!parts || upper(parts->level) != filter)) continue;
    if (parts) {
      out.push_back(ordered_json{{"timestamp", parts->timestamp}, {"level", parts->level}, {"message", parts->message},
                                 {"raw", std::string(t)}});
    } else {
      out.push_back(ordered_json{{"raw", std::string(t)}});
    }
  }
  return out;
}

}  // namespace

std::optional<LogLineParts> parse_log_line(std::string_view line) {
  // Up to four parts, split at single white-space characters; the fourth is the rest.
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Two white-space characters in a row give an empty part between them. `at` keeps where the
  // separator began, since next_char has already moved `i` past it, by up to three bytes.
  for (size_t i = 0; i < line.size() && parts.size() < 3;) {
    size_t at = i;
    if (unicode_space(next_char(line, i))) {
      parts.push_back(line.substr(start, at - start));
      start = i;
    }
  }
  parts.push_back(line.substr(start));

  // Date and time in separate parts: "2024-05-01 12:30:45 INFO started up" gives the first two
  // joined as timestamp, then INFO, then "started up".
  if (parts.size() >= 3 && parts[0].size() == 10 && parts[0].find('-') != std::string_view::npos &&
      parts[1].size() >= 8 && parts[1].find(':') != std::string_view::npos) {
    return LogLineParts{std::string(parts[0]) + " " + std::string(parts[1]), std::string(parts[2]),
                        parts.size() > 3 ? std::string(parts[3]) : std::string()};
  }
  // Time in the first part alone: "12:30:45 INFO server up now" was split into four, so the last
  // two are joined again as the message, with a plain space whatever separated them.
  if (parts.size() >= 2 && parts[0].find(':') != std::string_view::npos && parts[0].size() > 7) {
    std::string message;
    if (parts.size() > 2) message = std::string(parts[2]);
    if (parts.size() > 3) message += " " + std::string(parts[3]);
    return LogLineParts{std::string(parts[0]), std::string(parts[1]), message};
  }
  return std::nullopt;
}

void register_log_commands() {
  dispatch::register_handler("hermes_logs_list", hermes_logs_list);
  dispatch::register_handler("hermes_logs_read", hermes_logs_read);
}

}  // namespace hermes
