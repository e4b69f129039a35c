// Installing, updating and removing Hermes Agent with `uv` (install_hermes, update_hermes,
// uninstall_hermes).
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace hermes {

// Why the Hermes home `dir` may not be removed, as the failure text, or nothing when it may: it
// must be an absolute path that is neither "/" nor `home` nor one of `home`'s ancestors.
std::optional<std::string> refused_hermes_home_removal(const std::filesystem::path& dir,
                                                       const std::filesystem::path& home);

// Command registration (register.cpp calls it).
void register_install_commands();

}  // namespace hermes
