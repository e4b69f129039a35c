/*
 * Builds the ordered lists of paths where Node.js and Git are searched for. Fixed absolute places
 * pass through place(), which can shift them below another root, while home entries are joined to
 * the home folder directly and left out when it is unknown. Nothing here checks that a path
 * exists.
 */
#include "commands/panel/sys_paths.hpp"

#include <cstdlib>

#include "core/fs.hpp"

namespace commands::sys {
namespace fs = std::filesystem;

fs::path place(std::string_view absolute) {
  const char* root = std::getenv("TAVLIN_SYSROOT");
  // An empty variable counts as unset.
  if (!root || !*root) return fs::path(absolute);
  // Joining an absolute path would discard the root, so leading slashes go first: root /tmp/r with
  // /usr/bin/git gives /tmp/r/usr/bin/git.
  std::string rel(absolute);
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  return fs::path(root) / rel;
}

std::vector<fs::path> node_scan_dirs() {
  std::vector<fs::path> dirs{place(kUsrLocalBin), place(kHomebrewBin)};
  if (auto home = core::home_dir()) {
    for (const char* rel : {".nvm/current/bin", ".volta/bin", ".nodenv/shims", ".fnm/current/bin", "n/bin"}) {
      dirs.push_back(*home / rel);
    }
  }
  return dirs;
}

std::vector<GitCandidate> git_scan_candidates() {
  std::vector<GitCandidate> out{
      {place("/usr/bin/git"), "SYSTEM"},
      {place("/usr/local/bin/git"), "SYSTEM"},
      {place("/opt/homebrew/bin/git"), "BREW"},
      {place("/Library/Developer/CommandLineTools/usr/bin/git"), "XCODE_CLT"},
      {place("/Applications/Xcode.app/Contents/Developer/usr/bin/git"), "XCODE"},
      {place("/snap/bin/git"), "SNAP"},
  };
  if (auto home = core::home_dir()) {
    out.push_back({*home / ".nix-profile/bin/git", "NIX"});
    out.push_back({*home / ".linuxbrew/bin/git", "BREW"});
  }
  out.push_back({place("/home/linuxbrew/.linuxbrew/bin/git"), "BREW"});
  return out;
}

}  // namespace commands::sys
