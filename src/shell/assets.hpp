// The front end built into the program: every file of the build output, brotli-compressed, in one
// static table generated at build time (tools/embed_assets.cpp).
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/main-1a2b3c.js", ...
  const unsigned char* data;
  std::size_t size;
};

// Generated: sorted by key.
std::span<const AssetEntry> asset_table();

// Exact-key lookup, decompressed into a new buffer.
std::optional<std::string> asset_get(std::string_view key);
// The same over any table sorted by key (tests use their own).
std::optional<std::string> asset_get(std::span<const AssetEntry> table, std::string_view key);

struct ResolvedAsset {
  std::string bytes;
  std::string content_type;
};

// The lookup the URL scheme uses: trailing "/" removed, percent-decoded, fallbacks to ".html",
// "/index.html" and finally the entry page; content type sniffed from the bytes, else by extension.
std::optional<ResolvedAsset> asset_resolve(std::string_view path);
std::optional<ResolvedAsset> asset_resolve(std::span<const AssetEntry> table, std::string_view path);

}  // namespace shell
