#include "core/extract_json.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <string>
#include <vector>

#include "core/utf8.hpp"

namespace core {
namespace {

// What a terminal program puts around its JSON, removed in this order. `\s` and `\d` are
// Unicode-aware; `.` stops at a line feed; `^` and `$` anchor at the ends of the whole text, so
// the last pattern only removes output that is nothing but npm's summary (or a lone number).
constexpr std::array<const char*, 4> kNoisePatterns = {
    R"(\x1b\[[0-9;]*m)",
    "[█▓▒░│┼┤├┬┴]+[│].*?\\r?\\n",
    R"(\x1b\[[?][0-9]+[a-zA-Z])",
    R"(^\s*(added|removed|changed|up to date)?\s*\d+\s*(package)?s?\s*(in\s+\d+s)?\s*(✓|✔|:)?\s*\r?$)",
};

struct CompiledPatterns {
  std::array<pcre2_code*, kNoisePatterns.size()> code{};

  CompiledPatterns() {
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
    for (std::size_t i = 0; i < kNoisePatterns.size(); ++i) {
      int err = 0;
      PCRE2_SIZE offset = 0;
      code[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kNoisePatterns[i]), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err, &offset, ctx);
    }
    pcre2_compile_context_free(ctx);
  }
};

const CompiledPatterns& patterns() {
  static const CompiledPatterns compiled;  // fixed patterns: compiled once for the process
  return compiled;
}

// Every match of `re` in `text` replaced by nothing. A pattern that failed to compile, or a match
// that gives up (backtracking limit), leaves the text as it was.
std::string remove_all(const pcre2_code* re, const std::string& text) {
  if (!re) return text;
  std::string out(text.size() + 1, '\0');  // removing never makes the text longer
  PCRE2_SIZE out_len = out.size();
  const int rc = pcre2_substitute(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                  PCRE2_SUBSTITUTE_GLOBAL | PCRE2_NO_UTF_CHECK, nullptr, nullptr,
                                  reinterpret_cast<PCRE2_SPTR>(""), 0,
                                  reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_len);
  if (rc < 0) return text;
  out.resize(out_len);
  return out;
}

// Decodes the code point at `i` of valid UTF-8 text and reports its length.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  if (i + len > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t cp = b & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start_ws(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 1;
    if (!is_white_space(code_point_at(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_ws_both(std::string_view s) {
  s = trim_start_ws(s);
  // Scan forward, remembering where the last non-blank character ended.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const char32_t c = code_point_at(s, i, len);
    i += len;
    if (!is_white_space(c)) end = i;
  }
  return s.substr(0, end);
}

// Lines split at line feeds; a final line feed starts no empty line; each line loses the carriage
// returns and line feeds at its end.
std::vector<std::string_view> split_output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from, bool trimmed) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out.push_back('\n');
    out.append(trimmed ? trim_ws_both(lines[i]) : lines[i]);
  }
  return out;
}

// One JSON document: a value with only JSON white space around it.
std::optional<nlohmann::json> parse_document(std::string_view text) {
  // The parser would skip a byte-order mark; a document here never starts with one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The first value of `text` read as a stream of JSON values: it succeeds when a complete, valid
// value starts at text[0], whatever follows it.
std::optional<nlohmann::json> first_stream_value(std::string_view text) {
  nlohmann::json value;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> sax(value, false);
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                                            /*strict=*/false);
  if (!ok || sax.is_errored()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<nlohmann::json> extract_json_pub(std::string_view raw) {
  // Callers pass replaced UTF-8 already; anything else would make every pattern refuse the text.
  std::string text = core::utf8_valid(raw) ? std::string(raw) : core::utf8_lossy(raw);
  for (const pcre2_code* re : patterns().code) text = remove_all(re, text);

  const auto lines = split_output_lines(text);
  std::size_t first = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = trim_start_ws(lines[i]);
    if (!t.empty() && (t.front() == '{' || t.front() == '[')) {
      first = i;
      break;
    }
  }
  const std::string candidate = first < lines.size() ? join_lines(lines, first, false) : join_lines(lines, 0, true);

  if (auto whole = parse_document(candidate)) return whole;

  // From each "{" or "[" in turn: the value that starts there, whatever follows it. (Reading the
  // rest as one document could only succeed with this same value, so it is not tried apart.)
  // These are ASCII bytes, so every start is a character boundary.
  const std::string_view rest_of = candidate;
  for (std::size_t i = 0; i < rest_of.size(); ++i) {
    if (rest_of[i] != '{' && rest_of[i] != '[') continue;
    if (auto value = first_stream_value(rest_of.substr(i))) return value;
  }
  return std::nullopt;
}

}  // namespace core
