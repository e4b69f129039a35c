/*
 * Turns bytes into hexadecimal, base64 or percent-encoded text, and base64 back into bytes. Both
 * base64 encoders share one routine and differ only in alphabet and padding. Both decoders collect
 * six bits per character in an accumulator and emit a byte whenever eight are there, but one takes
 * either alphabet with optional padding, while the other takes only the canonical form and
 * explains a refusal. The functions keep no state between calls.
 */
#include "core/encoding.hpp"

#include <fmt/format.h>

namespace core {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> in, const char* alphabet, bool pad) {
  std::string out;
  // The padded length, four characters per started group of three bytes: 4 bytes reserve (4 + 2) /
  // 3 * 4 = 8. Unpadded output may be shorter.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes form one 24-bit number that is read as four 6-bit indexes: 01 02 03 gives 0, 16,
    // 8, 3, which is "AQID".
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = in.size() - i;
  // One leftover byte gives two characters and two leftover bytes give three, with the missing low
  // bits as zero: FF becomes "/w==", and 01 02 becomes "AQI=".
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// Covers both alphabets at once. "=" also gives -1, so padding has to be stripped before the
// characters are decoded.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStd, true); }

std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrl, false); }

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Padding is removed only from a text of full length, and at most two characters of it. In "AQ="
  // or "A===" an "=" is left over and fails as a symbol below.
  if (text.size() % 4 == 0 && !text.empty()) {
    std::size_t pad = 0;
    while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
    text.remove_suffix(pad);
  }
  // A single character beyond full groups carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    // The accumulator is never cleared. Older bits fall off the top of the unsigned value, and at
    // most 12 bits are still pending at any time.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // The leftover bits of a short final group must be zero, as every encoder writes them.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text, std::string& error) {
  auto std_sextet = [](char c) -> int {
    if (c == '-' || c == '_') return -1;
    return sextet(c);
  };
  auto bad_symbol = [&](std::size_t at) {
    // The symbol appears as its decimal byte value, because fmt prints unsigned char as a number.
    error = fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[at]), at);
    return std::nullopt;
  };
  // Symbols first, so that a stray character is named where it stands.
  std::size_t data_len = text.size();
  while (data_len > 0 && text[data_len - 1] == '=') --data_len;
  for (std::size_t i = 0; i < data_len; ++i) {
    if (std_sextet(text[i]) < 0) return bad_symbol(i);
  }
  const std::size_t pad = text.size() - data_len;
  if (data_len % 4 == 1) {
    error = "Invalid input length.";
    return std::nullopt;
  }
  const std::size_t want_pad = data_len % 4 == 0 ? 0 : 4 - data_len % 4;
  // Names the first "=" too many: "AQI==" needs one, so the message gives symbol 61 at offset 4.
  if (pad > want_pad) return bad_symbol(data_len + want_pad);
  if (pad != want_pad) {
    error = "Invalid padding.";
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(data_len * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(std_sextet(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // "AB==" leaves four bits with the value 1, so it is refused with symbol 66 at offset 1.
  // Accepting it would let several texts decode to the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    error = fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[data_len - 1]),
                        data_len - 1);
    return std::nullopt;
  }
  return out;
}

std::string percent_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // The unsigned type keeps bytes from 0x80 up from becoming negative table indexes. Encoding
  // works per byte, so "é" in UTF-8 becomes "%C3%A9".
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace core
