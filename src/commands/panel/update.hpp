// A newer front end placed in the runtime directory's `web-update/` takes over from the embedded
// one; these decide when, and with which content type each file is served.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace commands {

bool version_ge(std::string_view a, std::string_view b);
std::string mime_from_path(std::string_view path);
std::optional<std::filesystem::path> resolve_active_update_file(const std::filesystem::path& update_dir,
                                                                std::string_view relative_path);

}  // namespace commands
