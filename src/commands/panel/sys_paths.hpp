// Every fixed absolute place on the machine that the panel reads, links into or deletes, in one
// table. Each is taken below the folder named by TAVLIN_SYSROOT when that variable is set, so tests
// (which run as root) never touch the machine's own /usr/local/bin or /opt. Places in the user's
// home folder come from $HOME and are not moved.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace commands::sys {

inline constexpr std::string_view kUsrLocalBin = "/usr/local/bin";
inline constexpr std::string_view kHomebrewBin = "/opt/homebrew/bin";
inline constexpr std::string_view kOptOpenclaw = "/opt/openclaw";

// `absolute` below TAVLIN_SYSROOT (read on every call), or unchanged when it is not set.
std::filesystem::path place(std::string_view absolute);

// Where Node.js is looked for by the scan, in order: /usr/local/bin, /opt/homebrew/bin,
// ~/.nvm/current/bin, ~/.volta/bin, ~/.nodenv/shims, ~/.fnm/current/bin, ~/n/bin (home entries only
// when the home folder is known).
std::vector<std::filesystem::path> node_scan_dirs();

struct GitCandidate {
  std::filesystem::path path;
  std::string source;  // "SYSTEM", "BREW", "XCODE_CLT", "XCODE", "SNAP", "NIX"
};
// Where Git is looked for by the scan, in order, each with its source label.
std::vector<GitCandidate> git_scan_candidates();

}  // namespace commands::sys
