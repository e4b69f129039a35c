// The Node.js prerequisite: which `node` the panel's children will find and whether it is new
// enough, a probe of a directory the user names, and a scan of the usual install places. Every
// problem (no program, one that does not start, fails or hangs) reads as "not installed".
#include "commands/install/node.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "commands/panel/panel.hpp"
#include "commands/panel/sys_paths.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kDefaultProbeTimeout{5000};
std::atomic<std::int64_t> g_probe_timeout_ms{kDefaultProbeTimeout.count()};

constexpr std::string_view kTooOld = "OpenClaw 3.24 要求 Node.js ≥ 22.14，请升级";
constexpr std::string_view kRecommend24 = "推荐升级到 Node 24 以获得最佳兼容性";

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }

// An unsigned 32-bit decimal number made of digits only.
std::optional<std::uint32_t> parse_u32(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

bool attributes_readable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The trimmed standard output of `<program> --version` when it ran and exited 0 in time.
std::optional<std::string> version_of(core::ProcessRequest proc) {
  proc.args = {"--version"};
  proc.timeout = std::chrono::milliseconds(g_probe_timeout_ms.load());
  try {
    core::ProcessResult r = core::run_process(proc);
    if (!r.success()) return std::nullopt;
    return std::string(trim_ws(core::utf8_lossy(r.out)));
  } catch (const core::SpawnError&) {
    return std::nullopt;
  }
}

// `<dir>/node` run with the panel's own environment. A bare relative result gets "./" so that it
// names the file whose attributes were read, not a program on the search path.
std::optional<std::string> node_version_in(const fs::path& dir) {
  fs::path node = dir / "node";
  if (!attributes_readable(node)) return std::nullopt;
  std::string program = node.native();
  if (program.find('/') == std::string::npos) program = "./" + program;
  return version_of(core::ProcessRequest{.program = program});
}

ordered_json check_node(const dispatch::Args&) {
  core::ProcessRequest proc{.program = "node"};
  proc.env["PATH"] = enhanced_path();
  auto version = version_of(std::move(proc));
  ordered_json out;
  if (!version) {
    out["installed"] = false;
    out["version"] = nullptr;
    out["meets_minimum"] = false;
    return out;
  }
  const NodeVersionVerdict verdict = judge_node_version(*version);
  out["installed"] = true;
  out["version"] = *version;
  out["meets_minimum"] = verdict.meets_minimum;
  if (verdict.recommended_upgrade) out["recommended_upgrade"] = *verdict.recommended_upgrade;
  return out;
}

ordered_json check_node_at_path(const dispatch::Args& args) {
  const std::string& node_dir = args.text("nodeDir");
  ordered_json out;
  auto version = node_version_in(fs::path(node_dir));
  out["installed"] = version.has_value();
  out["version"] = version ? ordered_json(*version) : ordered_json(nullptr);
  if (version) out["path"] = node_dir;
  return out;
}

ordered_json scan_node_paths(const dispatch::Args&) {
  ordered_json found = ordered_json::array();
  for (const fs::path& dir : sys::node_scan_dirs()) {
    if (auto version = node_version_in(dir)) {
      ordered_json entry;
      entry["path"] = path_text(dir);
      entry["version"] = *version;
      found.push_back(std::move(entry));
    }
  }
  return found;
}

}  // namespace

NodeVersionVerdict judge_node_version(std::string_view version) {
  std::string_view rest = version;
  if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);

  std::vector<std::uint32_t> numbers;
  for (;;) {
    const std::size_t dot = rest.find('.');
    if (auto n = parse_u32(rest.substr(0, dot))) numbers.push_back(*n);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }

  NodeVersionVerdict verdict;
  if (numbers.empty() || numbers[0] < 22) {
    verdict.recommended_upgrade = std::string(kTooOld);
    return verdict;
  }
  const std::uint32_t major = numbers[0];
  const bool minor_ok = numbers.size() > 1 && numbers[1] >= 14;
  if (major == 22 && !minor_ok) {
    verdict.recommended_upgrade = "当前 Node " + std::string(version) + " 低于最低要求 22.14，请升级";
    return verdict;
  }
  verdict.meets_minimum = true;
  if (major < 24) verdict.recommended_upgrade = std::string(kRecommend24);
  return verdict;
}

void set_node_probe_timeout_for_tests(std::optional<std::chrono::milliseconds> limit) {
  g_probe_timeout_ms = limit.value_or(kDefaultProbeTimeout).count();
}

void register_node_commands() {
  dispatch::register_handler("check_node", check_node);
  dispatch::register_handler("check_node_at_path", check_node_at_path);
  dispatch::register_handler("scan_node_paths", scan_node_paths);
}

}  // namespace commands
