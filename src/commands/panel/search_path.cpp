// The search path given to child processes that run node, npm and openclaw. A panel started from
// the desktop inherits a short PATH; this one adds where Node.js version managers, npm prefixes
// and OpenClaw's standalone packages put their programs.
#include <algorithm>
#include <cstdlib>
#include <shared_mutex>
#include <tuple>

#include "commands/panel/panel.hpp"
#include "commands/panel/sys_paths.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

// Composes the PATH for child processes as one colon-joined string and keeps it in a process-wide
// cache. build_enhanced_path gathers the entries in order of priority, because a PATH search takes
// the first match; version_bins adds the Node.js versions found on disk, ordered by
// node_version_sort_key. enhanced_path serves the cached string and fills it on first use. The
// cache does not expire, so a change to `nodePath` has to be followed by refresh_enhanced_path, as
// save_custom_node_path does.
std::shared_mutex g_path_mutex;
// Guarded by g_path_mutex; no value means that nothing has been composed yet.
std::optional<std::string> g_enhanced_path;  // ENHANCED_PATH_CACHE

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }

// An environment variable that is set and holds valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !core::utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  // Links to directories count as directories.
  return fs::is_directory(p, ec);
}

// The version directories below `root` that hold `bin_rel`, newest first, as their bin paths.
std::vector<std::string> version_bins(const fs::path& root, const fs::path& bin_rel) {
  std::vector<std::string> out;
  if (!is_dir(root)) return out;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  std::vector<std::pair<NodeVersionKey, fs::path>> found;
  // increment(ec) is used because ++ would throw; on a failure the scan ends and the versions
  // found so far are kept.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    fs::path bin = it->path() / bin_rel;
    if (!is_dir(bin)) continue;
    found.emplace_back(node_version_sort_key(it->path().filename().native()), bin);
  }
  // Numbers are compared as numbers, so v20 comes before v9, which plain text order would reverse.
  // The name settles ties, which keeps the order independent of how the directory is listed.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    const NodeVersionKey& x = a.first;
    const NodeVersionKey& y = b.first;
    return std::tie(x.major, x.minor, x.patch, x.name) > std::tie(y.major, y.minor, y.patch, y.name);
  });
  for (const auto& [key, bin] : found) out.push_back(path_text(bin));
  return out;
}

}  // namespace

std::vector<fs::path> all_standalone_dirs() {
  std::vector<fs::path> dirs;
  if (auto home = core::home_dir()) dirs.push_back(*home / ".openclaw-bin");
  dirs.push_back(sys::place(sys::kOptOpenclaw));
  return dirs;
}

// Collects runs of digits, whatever separates them: "v20.11.1" gives 20, 11, 1 and "lts-20" gives
// 20, 0, 0.
NodeVersionKey node_version_sort_key(std::string_view dir_name) {
  NodeVersionKey key;
  key.name = core::utf8_lossy(dir_name);
  std::string_view rest(key.name);
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);

  std::vector<std::uint32_t> numbers;
  size_t i = 0;
  // `i` may equal the size, after a trailing separator or for an empty rest; substr allows that
  // and yields an empty piece.
  while (i <= rest.size() && numbers.size() < 3) {
    size_t j = i;
    while (j < rest.size() && rest[j] >= '0' && rest[j] <= '9') ++j;
    std::string_view piece = rest.substr(i, j - i);
    if (!piece.empty()) {
      std::uint64_t n = 0;
      bool fits = true;
      for (char ch : piece) {
        n = n * 10 + static_cast<std::uint64_t>(ch - '0');
        // Checked after each digit, so the 64-bit `n` cannot overflow. A run above 4294967295 is
        // dropped and takes no slot: "v4294967296.5" has major 5.
        if (n > 0xFFFFFFFFull) {
          fits = false;
          break;
        }
      }
      if (fits) numbers.push_back(static_cast<std::uint32_t>(n));
    }
    if (j >= rest.size()) break;
    // Skip the one separator character (a multi-byte character is several non-digits, each
    // leaving an empty piece, which is dropped).
    i = j + 1;
  }
  if (numbers.size() > 0) key.major = numbers[0];
  if (numbers.size() > 1) key.minor = numbers[1];
  if (numbers.size() > 2) key.patch = numbers[2];
  return key;
}

std::string build_enhanced_path() {
  std::vector<std::string> entries;

  if (auto cfg = read_panel_config_value(); cfg && cfg->is_object()) {
    auto it = cfg->find("nodePath");
    // An empty entry in PATH means the current directory, so an empty setting must add nothing. A
    // set one goes first and wins over all later entries.
    if (it != cfg->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      entries.push_back(it->get<std::string>());
    }
  }

  auto home = core::home_dir();
  const std::string h = home ? path_text(*home) : std::string();
  entries.push_back(path_text(sys::place(sys::kUsrLocalBin)));
  entries.push_back(path_text(sys::place(sys::kHomebrewBin)));
  // These fixed places are added without a look at the disk, as a search passes over directories
  // that do not exist. The nvm "current" link precedes the scanned versions, so it wins over a
  // newer one.
  entries.push_back(h + "/.nvm/current/bin");
  entries.push_back(h + "/.volta/bin");
  entries.push_back(h + "/.nodenv/shims");
  entries.push_back(h + "/n/bin");
  entries.push_back(h + "/.npm-global/bin");
  if (auto prefix = env_text("NPM_CONFIG_PREFIX")) entries.push_back(*prefix + "/bin");
  for (const auto& dir : all_standalone_dirs()) entries.push_back(path_text(dir));

  if (home) {
    for (auto& bin : version_bins(*home / ".nvm/versions/node", "bin")) entries.push_back(std::move(bin));
  }
  std::optional<fs::path> fnm_dir;
  // FNM_DIR replaces the default place rather than adding to it, and works even when the home
  // directory is unknown.
  if (auto dir = env_text("FNM_DIR")) {
    fnm_dir = fs::path(*dir);
  } else if (home) {
    fnm_dir = *home / ".local/share/fnm";
  }
  if (fnm_dir) {
    for (auto& bin : version_bins(*fnm_dir / "node-versions", "installation/bin")) {
      entries.push_back(std::move(bin));
    }
  }

  // Already a colon-separated list, so it is added whole. Coming last, it supplies only programs
  // that the entries above lack.
  if (auto inherited = env_text("PATH"); inherited && !inherited->empty()) entries.push_back(*inherited);

  std::string joined;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) joined += ':';
    joined += entries[i];
  }
  return joined;
}

std::string enhanced_path() {
  {
    std::shared_lock lock(g_path_mutex);
    if (g_enhanced_path) return *g_enhanced_path;
  }
  // The shared lock has to be released by now: std::shared_mutex cannot be upgraded, and asking
  // for the exclusive lock while holding the shared one could deadlock.
  std::string composed = build_enhanced_path();
  {
    std::unique_lock lock(g_path_mutex);
    g_enhanced_path = composed;
  }
  return composed;
}

void refresh_enhanced_path() {
  // Composed before locking, so readers still get the old string while directories are scanned.
  std::string composed = build_enhanced_path();
  std::unique_lock lock(g_path_mutex);
  g_enhanced_path = std::move(composed);
}

void reset_enhanced_path_for_tests() {
  std::unique_lock lock(g_path_mutex);
  g_enhanced_path.reset();
}

void register_path_commands() {
  dispatch::register_handler("invalidate_path_cache", [](const dispatch::Args&) -> ordered_json {
    // Recomposes at once instead of only emptying the cache, so the scan's cost falls on this
    // command and not on the next child started.
    refresh_enhanced_path();
    return nullptr;
  });
}

}  // namespace commands
