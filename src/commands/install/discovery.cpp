/*
 * Works out the edition and version of OpenClaw programs from path classification, nearby files
 * and, for get_local_version, child processes. read_version_from_installation is the shared
 * reader: try_active_cli_version applies it to the active program, scan_all_installations to the
 * candidates it keeps. Failures become empty optionals, so callers fall through to their next
 * source, and the order of those steps decides which answer wins. The only mutable shared state is
 * the atomic time limit.
 */
#include "commands/install/discovery.hpp"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <tuple>

#include "commands/panel/panel.hpp"
#include "commands/panel/sys_paths.hpp"
#include "core/extract_json.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "utils.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOfficialPackage = "openclaw";
constexpr std::string_view kChinesePackage = "@ostrevane/marbrelin";

std::atomic<long long> g_timeout_ms{kDiscoveryTimeout.count()};

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }

// The edition a CLI source class stands for, if any.
std::optional<std::string> edition_of(std::string_view cli_source) {
  if (cli_source == "npm-official" || cli_source == "npm-global") return "official";
  if (cli_source == "standalone" || cli_source == "npm-zh") return "chinese";
  return std::nullopt;
}

std::optional<fs::path> canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

bool exists_followed(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The folder a path lies in; nothing for the root and the empty path, which have none.
std::optional<fs::path> containing_folder(const fs::path& p) {
  // parent_path of / is / itself, so the root must be refused here. A bare name such as openclaw
  // does pass and yields an empty folder, which makes later joins relative to the working
  // directory.
  if (!p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

std::optional<fs::path> link_target(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(p, ec))) return std::nullopt;
  fs::path target = fs::read_symlink(p, ec);
  if (ec) return std::nullopt;
  return target;
}

fs::path homebrew_link() { return sys::place(sys::kHomebrewBin) / "openclaw"; }
fs::path usr_local_link() { return sys::place(sys::kUsrLocalBin) / "openclaw"; }

// Length of the white-space character at the start of `s`, or 0 (white space as the settings
// readers see it).
std::size_t space_at(std::string_view s) {
  // White space outside ASCII can take up to three bytes in UTF-8, as U+2003 does, so prefixes of
  // one to three bytes are tried and the shortest that trims to nothing gives the length.
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (trim_ws(s.substr(0, len)).empty()) return len;
  }
  return 0;
}

// The first word of `text` (split at white space) that starts with an ASCII digit.
std::optional<std::string> first_numeric_word(std::string_view text) {
  text = trim_ws(text);
  // Each round starts at a non-space byte, so end is at least 1 and the loop advances. For
  // "OpenClaw 2.4.1 (abc)" the first word is dropped and 2.4.1 returned; v2.4.1 would not match,
  // as it starts with a letter.
  while (!text.empty()) {
    std::size_t end = 0;
    while (end < text.size() && space_at(text.substr(end)) == 0) ++end;
    std::string_view word = text.substr(0, end);
    if (!word.empty() && word.front() >= '0' && word.front() <= '9') return std::string(word);
    text.remove_prefix(end);
    while (std::size_t n = space_at(text)) text.remove_prefix(n);
  }
  return std::nullopt;
}

// Runs `openclaw <args>` from the enhanced search path within the discovery time limit. Nothing
// when it could not start or did not end in time.
std::optional<core::ProcessResult> run_openclaw(std::vector<std::string> args) {
  core::ProcessRequest proc = utils::openclaw_command_async();
  proc.args = std::move(args);
  proc.timeout = std::chrono::milliseconds(g_timeout_ms.load());
  try {
    core::ProcessResult r = core::run_process(proc);
    // Output of a run that was cut off may be incomplete, so it is dropped. A non-zero exit is
    // still handed back: version_from_status rejects it, version_from_version_flag reads the
    // output regardless.
    if (r.timed_out) return std::nullopt;
    return r;
  } catch (const std::exception&) {  // could not start (SpawnError) or no pipes: no answer
    return std::nullopt;
  }
}

std::optional<std::string> version_from_status() {
  auto r = run_openclaw({"status", "--json"});
  if (!r || r->exit_code != 0) return std::nullopt;
  auto value = core::extract_json_pub(core::utf8_lossy(r->out));
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("runtimeVersion");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> version_from_version_flag() {
  auto r = run_openclaw({"--version"});
  if (!r) return std::nullopt;
  return first_numeric_word(core::utf8_lossy(r->out));
}

}  // namespace

void set_discovery_timeouts_for_tests(std::chrono::milliseconds limit) { g_timeout_ms.store(limit.count()); }

std::string scan_cli_identity(const fs::path& program) {
  if (auto c = canonical_of(program)) return path_text(*c);
  return path_text(program);
}

std::optional<std::string> read_version_from_package_json(const fs::path& file) {
  std::string error;
  auto text = core::read_utf8_file(file, error);
  if (!text) return std::nullopt;
  json value = json::parse(*text, nullptr, false);
  // With exceptions off, broken JSON parses to a discarded value, which is not an object, so it
  // ends here just as an array or a number does.
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("version");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> read_version_from_installation(const fs::path& program) {
  auto folder = containing_folder(program);
  if (!folder) return std::nullopt;

  std::string error;
  if (auto text = core::read_utf8_file(*folder / "VERSION", error)) {
    constexpr std::string_view kKey = "openclaw_version=";
    // Only a line that starts exactly with the key counts, and a blank value moves on to the next
    // line. "openclaw_version= 2.4.1" gives 2.4.1; a VERSION file without such a line falls
    // through to package.json.
    for (std::string_view line : core::split_lines(*text)) {
      if (!line.starts_with(kKey)) continue;
      std::string_view value = trim_ws(line.substr(kKey.size()));
      if (!value.empty()) return std::string(value);
    }
  }

  if (auto v = read_version_from_package_json(*folder / "package.json")) return v;

  // A standalone or Chinese-edition program most likely sits beside the Chinese package.
  const std::string cls = utils::classify_cli_source(path_text(program));
  const bool chinese_first = cls == "standalone" || cls == "npm-zh";
  const std::string_view first = chinese_first ? kChinesePackage : kOfficialPackage;
  const std::string_view second = chinese_first ? kOfficialPackage : kChinesePackage;

  std::vector<fs::path> bases{*folder};
  if (auto parent = containing_folder(*folder)) bases.push_back(*parent);
  // Both packages are tried in the nearer folder before the one above: for /a/bin/openclaw that
  // means /a/bin/node_modules, then /a/node_modules.
  for (const auto& base : bases) {
    for (std::string_view package : {first, second}) {
      if (auto v = read_version_from_package_json(base / "node_modules" / package / "package.json")) return v;
    }
  }
  return std::nullopt;
}

std::optional<std::string> try_active_cli_version() {
  auto resolved = utils::resolve_openclaw_cli_path();
  if (!resolved) return std::nullopt;
  const fs::path program(*resolved);
  // A link in a bin folder may have no package files beside it while its resolved target does, so
  // the canonical path is read first. When it cannot be resolved, both reads use the same path.
  const fs::path canonical = canonical_of(program).value_or(program);
  if (auto v = read_version_from_installation(canonical)) return v;
  return read_version_from_installation(program);
}

std::string detect_installed_source() {
  if (auto resolved = utils::resolve_openclaw_cli_path()) {
    if (auto edition = edition_of(utils::classify_cli_source(*resolved))) return *edition;
    if (auto canonical = canonical_of(fs::path(*resolved))) {
      if (auto edition = edition_of(utils::classify_cli_source(path_text(*canonical)))) return *edition;
    }
  }
  for (const fs::path& link : {homebrew_link(), usr_local_link()}) {
    // Only the text of the link's immediate target is searched, so a dangling link can still
    // reveal the edition, while a regular file here yields no target.
    if (auto target = link_target(link); target && path_text(*target).find("marbrelin") != std::string::npos) {
      return "chinese";
    }
  }
  for (const auto& dir : all_standalone_dirs()) {
    if (exists_followed(dir / "openclaw")) return "chinese";
  }
  return "unknown";
}

std::optional<std::string> get_local_version() {
  // Both child runs can use up their limit, so with the default of 20000 ms this may take about 40
  // s before it yields nothing.
  if (auto v = version_from_status()) return v;
  if (auto v = try_active_cli_version()) return v;
  for (const auto& dir : all_standalone_dirs()) {
    if (auto v = read_version_from_package_json(dir / "package.json")) return v;
  }
  if (auto target = link_target(homebrew_link())) {
    // A relative target is relative to the link's folder; an absolute one replaces it.
    const fs::path joined = sys::place(sys::kHomebrewBin) / *target;
    // With a target of ../lib/node_modules/openclaw/cli.js, the folder is
    // lib/node_modules/openclaw beside the link's own folder, and its package.json is read next.
    auto folder = containing_folder(joined);
    if (!folder) return std::nullopt;
    if (auto v = read_version_from_package_json(*folder / "package.json")) return v;
  }
  return version_from_version_flag();
}

std::vector<models::OpenClawInstallation> scan_all_installations(const std::optional<std::string>& active_path) {
  std::optional<std::string> active_identity;
  if (active_path) active_identity = scan_cli_identity(fs::path(*active_path));

  std::vector<std::string> candidates;
  // Order matters: the first accepted path with a given identity is the one listed. If a link
  // leads to a standalone program, the entry keeps the standalone path, yet is marked active when
  // the active path is that link.
  for (const auto& dir : all_standalone_dirs()) {
    if (exists_followed(dir / "openclaw")) candidates.push_back(path_text(dir / "openclaw"));
  }
  for (const fs::path& link : {homebrew_link(), usr_local_link()}) {
    if (exists_followed(link)) candidates.push_back(path_text(link));
  }
  if (active_path && std::find(candidates.begin(), candidates.end(), *active_path) == candidates.end()) {
    candidates.push_back(*active_path);
  }

  std::vector<models::OpenClawInstallation> found;
  std::vector<std::string> seen;
  for (const auto& candidate : candidates) {
    // Rejected before its identity is recorded, so it cannot hide another accepted path to the
    // same program.
    if (utils::is_rejected_cli_path(candidate)) continue;
    std::string identity = scan_cli_identity(fs::path(candidate));
    if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
    models::OpenClawInstallation entry;
    entry.path = candidate;
    entry.source = utils::classify_cli_source(candidate);
    entry.version = read_version_from_installation(fs::path(candidate));
    entry.active = active_identity && *active_identity == identity;
    found.push_back(std::move(entry));
    seen.push_back(std::move(identity));
  }

  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // false sorts before true, so negating active puts active entries first; source, then path,
    // order the rest. The tuples refer to temporaries, which live until the comparison ends.
    return std::forward_as_tuple(!a.active, a.source, a.path) < std::forward_as_tuple(!b.active, b.source, b.path);
  });
  return found;
}

}  // namespace commands
