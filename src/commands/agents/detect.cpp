// `detect_agents`: the coding-agent programs installed beside OpenClaw, for the agents page. Only
// the program file and the first line of its version output count; nothing is remembered.
#include "commands/agents/detect.hpp"

#include <sys/stat.h>

#include <array>
#include <string_view>

#include "commands/panel/panel.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The binaries are alternatives in order of preference: the first one found is used, and the first
// one listed is reported when none is found.
struct KnownAgent {
  std::string_view id;
  std::string_view label;
  std::vector<std::string> binaries;
  std::vector<std::string> version_args;
  std::string_view description;
  std::string_view homepage;
  std::string_view install_url;
};

// Built once, on the first call, and never changed. The probe threads refer to the argument lists
// in it, so the entries must stay where they are.
const std::vector<KnownAgent>& known_agents() {
  static const std::vector<KnownAgent> table = {
      {"claude",
       "Claude Code",
       {"claude"},
       {"--version"},
       "Anthropic 官方 CLI,Claude 4.5/4.6 驱动",
       "https://www.anthropic.com/claude-code",
       "https://docs.anthropic.com/en/docs/claude-code/quickstart"},
      {"codex",
       "OpenAI Codex",
       {"codex"},
       {"--version"},
       "OpenAI 开源 CLI Agent",
       "https://developers.openai.com/codex/cli",
       "https://github.com/openai/codex"},
      {"gemini",
       "Gemini CLI",
       {"gemini"},
       {"--version"},
       "Google 官方 Gemini CLI Agent",
       "https://github.com/google-gemini/gemini-cli",
       "https://github.com/google-gemini/gemini-cli"},
      {"qwen",
       "Qwen Code",
       {"qwen"},
       {"--version"},
       "阿里通义千问 CLI Agent",
       "https://github.com/QwenLM/qwen-code",
       "https://github.com/QwenLM/qwen-code"},
      {"goose",
       "Goose",
       {"goose"},
       {"--version"},
       "Block 开源 AI Agent 框架",
       "https://block.github.io/goose/",
       "https://block.github.io/goose/docs/getting-started/installation"},
      {"openclaw",
       "OpenClaw",
       {"openclaw"},
       {"--version"},
       "OpenClaw 多 Agent 编排引擎(Tavlin 内置)",
       "https://openclaw.ai",
       "https://openclaw.ai"},
      {"iflow",
       "iFlow CLI",
       {"iflow"},
       {"--version"},
       "心流 AI CLI Agent",
       "https://platform.iflow.cn/cli/quickstart",
       "https://platform.iflow.cn/cli/quickstart"},
      {"kimi",
       "Kimi CLI",
       {"kimi"},
       {"--version"},
       "Moonshot Kimi for Coding CLI",
       "https://www.kimi.com/coding/docs/",
       "https://www.kimi.com/coding/docs/"},
      {"opencode",
       "OpenCode",
       {"opencode"},
       {"--version"},
       "SST 开源 Terminal AI Coder",
       "https://opencode.ai",
       "https://opencode.ai/docs"},
      {"droid",
       "Factory Droid",
       {"droid"},
       {"--version"},
       "Factory 企业级 Droid CLI",
       "https://factory.ai",
       "https://docs.factory.ai"},
      {"qoder",
       "Qoder CLI",
       {"qoder"},
       {"--version"},
       "Qoder 代码助手 CLI",
       "https://qoder.com/cli",
       "https://qoder.com/cli"},
      {"codebuddy",
       "CodeBuddy",
       {"codebuddy"},
       {"--version"},
       "腾讯 CodeBuddy AI 助手",
       "https://www.codebuddy.ai/cli",
       "https://www.codebuddy.ai/cli"},
  };
  return table;
}

constexpr auto kProbeLimit = 3s;
constexpr auto kExitGrace = 300ms;
// Counted in code points, not bytes, so Chinese text gets the same allowance as ASCII.
constexpr std::size_t kVersionChars = 128;

// A dangling link makes stat fail and counts as no directory.
bool directory_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool regular_file_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `line` cut after `limit` characters (code points), with "…" when something was cut.
std::string cut_chars(const std::string& line, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Continuation bytes (10xxxxxx) belong to the character before them. Skipping them means the
    // cut falls on the first byte of a character and never splits one.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    // Tested before counting, so a line of exactly `limit` characters comes back whole. With limit
    // 2, "añb" reaches this at byte 3 and gives "añ…".
    if (chars == limit) return line.substr(0, i) + "…";
    ++chars;
  }
  return line;
}

// What one probe found; filled by the probe's own thread.
struct Probe {
  // Path and binary are set in the calling thread before any probe starts; the thread itself
  // writes the version only.
  std::optional<fs::path> path;
  std::string binary;
  std::optional<std::string> version;
};

}  // namespace

// Splits the search path at colons. Empty pieces are skipped and do not stand for the current
// directory as they would in a shell: "/a::/b" looks in /a and /b.
std::optional<fs::path> find_in_path(const std::string& name) {
  const std::string search = enhanced_path();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = search.find(':', start);
    const std::string_view piece =
        trim_ws(std::string_view(search).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!piece.empty()) {
      const fs::path dir(piece);
      if (directory_followed(dir)) {
        fs::path candidate = dir / name;
        // A directory of the same name is passed over and the search goes on.
        if (regular_file_followed(candidate)) return candidate;
      }
    }
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

// Reduces the program's output to one line of text. The exit status is not consulted, and every
// failure ends as "no version" rather than as an exception for a missing or broken program.
std::optional<std::string> probe_version(const fs::path& path, const std::vector<std::string>& args) {
  core::ProcessRequest proc;
  proc.program = path.string();
  proc.args = args;
  // The search path only: these programs get no proxy settings of the panel.
  proc.env["PATH"] = enhanced_path();
  proc.timeout = kProbeLimit;
  // A program that prints its version and leaves a background child holding the output is read
  // as soon as it has ended.
  proc.exit_grace = kExitGrace;
  core::ProcessResult r;
  try {
    r = core::run_process(proc);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Whatever was printed before the limit is discarded.
  if (r.timed_out) return std::nullopt;
  const std::string out = core::utf8_lossy(r.out);
  // Standard error counts only when standard output is blank. Decoding comes before the cut
  // because cut_chars relies on well-formed UTF-8.
  const std::string text = trim_ws(out).empty() ? core::utf8_lossy(r.err) : out;
  // A view into `text`, which has to outlive it.
  std::string_view first = text;
  if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  first = trim_ws(first);
  // Later lines are not tried: output of "\n1.2" has an empty first line and yields nothing.
  if (first.empty()) return std::nullopt;
  return cut_chars(std::string(first), kVersionChars);
}

// Works in three passes: look up all programs in this thread, probe the found ones in parallel,
// then build the rows in table order, whichever probe finished first.
ordered_json detect_agents() {
  const auto& table = known_agents();
  // Sized once and not resized afterwards, since the threads hold references to its elements.
  std::vector<Probe> probes(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    probes[i].binary = table[i].binaries.empty() ? std::string() : table[i].binaries.front();
    for (const auto& name : table[i].binaries) {
      if (auto found = find_in_path(name)) {
        probes[i].path = std::move(found);
        probes[i].binary = name;
        break;
      }
    }
  }

  // All probes at once, each bounded by its own limit: the slowest one sets the pace.
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!probes[i].path) continue;
    // Captures the elements and not the index, which changes while the threads run. Each thread
    // touches only its own Probe, so no lock is needed.
    auto run = [&probe = probes[i], &args = table[i].version_args] {
      probe.version = probe_version(*probe.path, args);
    };
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      // When the system grants no further thread, the probe runs here instead: the result is the
      // same, but the remaining programs wait for it.
      run();
    }
  }
  // The versions may be read only after this, and destroying a thread that was not joined would
  // terminate the program.
  for (auto& t : threads) t.join();

  ordered_json out = ordered_json::array();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const KnownAgent& agent = table[i];
    const Probe& probe = probes[i];
    ordered_json row;
    row["id"] = agent.id;
    row["label"] = agent.label;
    row["description"] = agent.description;
    row["homepage"] = agent.homepage;
    row["installUrl"] = agent.install_url;
    row["installed"] = probe.path.has_value();
    // Null beside `installed` true means that the file exists but gave no usable version text, for
    // instance because it ran into the limit.
    row["version"] = probe.version ? ordered_json(*probe.version) : ordered_json(nullptr);
    // File names may hold any bytes, while JSON text must be UTF-8, hence the lossy conversion.
    row["path"] = probe.path ? ordered_json(core::utf8_lossy(probe.path->native())) : ordered_json(nullptr);
    row["binary"] = probe.binary;
    out.push_back(std::move(row));
  }
  return out;
}

// Takes no arguments and runs the whole detection afresh on each call, so the reply waits for the
// slowest probe.
void register_agent_detect_commands() {
  dispatch::register_handler("detect_agents", [](const dispatch::Args&) -> ordered_json { return detect_agents(); });
}

}  // namespace commands
