// UTF-8 checks and the lossy conversion used wherever bytes of unknown origin become text; the
// trim and the line split applied to such text (tool output, logs).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace core {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool utf8_valid(std::string_view bytes);

// `bytes` as UTF-8 text: every maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `text` with the ASCII letters A-Z lower-cased; every other byte as it is.
std::string ascii_lower(std::string_view text);

// `text` without leading and trailing ASCII white space (space, tab, CR, LF, VT, FF).
std::string_view trim_ascii(std::string_view text);

// `text` without leading and trailing Unicode white space (the White_Space property: the ASCII
// ones, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
// `text` must be valid UTF-8.
std::string_view trim_unicode(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence (for valid UTF-8: a whole number of characters).
std::string_view utf8_cut(std::string_view text, size_t max_bytes);

// Splits at line feeds; "\r\n" ends a line like "\n"; a final line break makes no empty line.
// The lines point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace core
