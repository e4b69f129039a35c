/*
 * Answers a request path with the first match among the active update's files, then the embedded
 * assets, then a 404.
 */
#include "shell/scheme.hpp"

#include "commands/panel/update.hpp"
#include "core/fs.hpp"

namespace shell {

SchemeResponse handle_scheme_request(std::string_view path, const std::filesystem::path& update_dir,
                                     std::span<const AssetEntry> assets) {
  // Not percent-decoded here: the update directory is matched byte for byte, the embedded lookup
  // decodes for itself.
  std::string_view relative = path;
  if (relative.empty() || relative == "/") {
    relative = "index.html";
  } else if (relative.front() == '/') {
    // Only one slash is dropped: "/a/b.js" becomes "a/b.js".
    relative.remove_prefix(1);
  }

  if (auto file = commands::resolve_active_update_file(update_dir, relative)) {
    std::error_code ec;
    // An update file that cannot be read is not an error; the embedded copy is tried next.
    if (auto bytes = core::read_file(*file, ec)) {
      return {200, commands::mime_from_path(relative), std::move(*bytes)};
    }
  }
  if (auto asset = asset_resolve(assets, relative)) {
    return {200, std::move(asset->content_type), std::move(asset->bytes)};
  }
  return {404, std::nullopt, "Not Found"};
}

SchemeResponse handle_scheme_request(std::string_view path, const std::filesystem::path& update_dir) {
  // Supplies the built-in table, so both overloads share one lookup.
  return handle_scheme_request(path, update_dir, asset_table());
}

}  // namespace shell
