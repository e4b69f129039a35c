// UTF-8 checks and the lossy conversion used wherever bytes of unknown origin become text.
#pragma once
#include <string>
#include <string_view>

namespace core {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool utf8_valid(std::string_view bytes);

// `bytes` as UTF-8 text: every maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace core
