#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "core/utf8.hpp"

namespace shell {
namespace {

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::size_t avail_in = size;
  const uint8_t* next_in = data;
  std::array<uint8_t, 65536> buf;
  BrotliDecoderResult r;
  do {
    std::size_t avail_out = buf.size();
    uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes the byte XX; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool ascii_iequal_prefix(std::string_view s, std::string_view upper_prefix) {
  if (s.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper_prefix[i]) return false;
  }
  return true;
}

// An HTML document as a browser's content sniffer sees one: optional leading white space, then one
// of the usual opening tags (any case), closed by a blank or ">".
bool looks_like_html(std::string_view b) {
  std::size_t i = 0;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) ++i;
  b.remove_prefix(i);
  static constexpr std::string_view kTags[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (std::string_view tag : kTags) {
    if (!ascii_iequal_prefix(b, tag)) continue;
    if (b.size() > tag.size() && (b[tag.size()] == ' ' || b[tag.size()] == '>')) return true;
  }
  return false;
}

std::optional<std::string> sniff(std::string_view b) {
  static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  static constexpr std::string_view kIco("\x00\x00\x01\x00", 4);
  if (b.starts_with(kPng)) return "image/png";
  if (b.starts_with(kIco)) return "image/vnd.microsoft.icon";
  if (looks_like_html(b)) return "text/html";
  return std::nullopt;
}

std::string type_by_extension(std::string_view path) {
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string_view ext = path.substr(dot + 1);
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "html") return "text/html";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  return "text/html";
}

}  // namespace

std::optional<std::string> asset_get(std::span<const AssetEntry> table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == table.end() || it->key != key) return std::nullopt;
  return brotli_decode(it->data, it->size);
}

std::optional<std::string> asset_get(std::string_view key) { return asset_get(asset_table(), key); }

std::optional<ResolvedAsset> asset_resolve(std::span<const AssetEntry> table, std::string_view raw) {
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = core::utf8_lossy(percent_decode(raw));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  std::optional<std::string> bytes;
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if ((bytes = asset_get(table, key))) break;
  }
  if (!bytes) return std::nullopt;

  std::optional<std::string> type;
  if (!path.ends_with(".svg")) type = sniff(*bytes);
  if (!type) type = type_by_extension(path);
  return ResolvedAsset{std::move(*bytes), std::move(*type)};
}

std::optional<ResolvedAsset> asset_resolve(std::string_view path) { return asset_resolve(asset_table(), path); }

}  // namespace shell
