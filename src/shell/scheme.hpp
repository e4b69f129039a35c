// The application URL scheme: one request path in, one complete response out.
#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace shell {

struct SchemeResponse {
  int status = 200;
  std::optional<std::string> content_type;  // no header when absent
  std::string body;
};

// `path` is the path of the request's address without the query. Serves a file of an active
// front-end update from `update_dir`, else the embedded front end, else 404 "Not Found".
SchemeResponse handle_scheme_request(std::string_view path, const std::filesystem::path& update_dir);
// The same with the embedded front end taken from `assets` (tests use their own table).
SchemeResponse handle_scheme_request(std::string_view path, const std::filesystem::path& update_dir,
                                     std::span<const AssetEntry> assets);

}  // namespace shell
