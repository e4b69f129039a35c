// Byte-to-text encodings: hexadecimal, base64 and its URL-safe form (RFC 4648).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Two lower-case hexadecimal digits per byte, most significant nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Standard alphabet (`+`, `/`), padded with "=" to a multiple of four characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// URL-safe alphabet (`-`, `_`), without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Decodes either alphabet, with or without padding. Nothing for a character outside the
// alphabet, misplaced padding or a length that no encoding produces.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Decodes the standard alphabet strictly: the text must be exactly what base64_encode writes
// (canonical "=" padding, no white space or line breaks, zero leftover bits in the last symbol).
// Nothing on failure, with `error` saying what was wrong and where ("Invalid symbol 10, offset 4.").
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text, std::string& error);

// Every byte other than the unreserved characters (A-Z, a-z, 0-9, "-", ".", "_", "~") written as
// "%" and two upper-case hexadecimal digits, so a blank becomes "%20".
std::string percent_encode(std::string_view bytes);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace core
