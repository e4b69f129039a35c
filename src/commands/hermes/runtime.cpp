/*
 * Works out from the environment and the home folder where Hermes Agent's files and helper
 * programs are, and runs those programs with a search path built from that. run_silent joins the
 * search path and hands over to run_at_path, which find_executable_path also uses, with a path its
 * caller chooses. A program that cannot start, hangs or fails comes back as a RunResult with ok
 * false, so callers test that flag instead of catching a spawn error. The only state kept between
 * calls is the probe time limit, an atomic that applies wherever a caller gives no limit of its
 * own.
 */
#include "commands/hermes/runtime.hpp"

#include <atomic>
#include <cstdlib>

#include "commands/panel/panel.hpp"
#include "commands/panel/sys_paths.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"

namespace hermes {
namespace fs = std::filesystem;

namespace {

std::atomic<std::int64_t> g_probe_timeout_ms{kProbeTimeout.count()};

std::string trimmed_text(const std::string& bytes) {
  return std::string(commands::trim_ws(core::utf8_lossy(bytes)));
}

// The home folder as text, or empty when it is not known.
std::string home_text() {
  auto home = core::home_dir();
  return home ? home->native() : std::string();
}

}  // namespace

std::chrono::milliseconds probe_timeout() { return std::chrono::milliseconds(g_probe_timeout_ms.load()); }

void set_probe_timeout_for_tests(std::optional<std::chrono::milliseconds> limit) {
  g_probe_timeout_ms = limit.value_or(kProbeTimeout).count();
}

fs::path hermes_home() {
  const char* v = std::getenv("HERMES_HOME");
  if (v && core::utf8_valid(v)) return fs::path(v);
  return fs::path(home_text()) / ".hermes";
}

fs::path uv_bin_dir() {
  // The per-user data folder of the XDG layout stands in for the per-user application support
  // folder; a relative XDG_DATA_HOME is ignored, as the layout demands.
  const char* data = std::getenv("XDG_DATA_HOME");
  // The first-character test also turns away an empty value, whose first character is the
  // terminating NUL.
  if (data && data[0] == '/') return fs::path(data) / "brisvonta" / "bin";
  return fs::path(home_text()) / ".local" / "share" / "brisvonta" / "bin";
}

// Order is priority: a lookup takes the first match, so the panel's own uv wins over one on the
// inherited PATH.
std::string hermes_enhanced_path() {
  const std::string home = home_text();
  std::vector<std::string> parts{
      core::utf8_lossy(uv_bin_dir().native()),
      home + "/.local/bin",
      home + "/.cargo/bin",
      commands::sys::place(commands::sys::kUsrLocalBin).native(),
  };
  const char* inherited = std::getenv("PATH");
  // An empty PATH must not be joined: it would leave a trailing ':', which POSIX lookup reads as
  // the current directory.
  if (inherited && *inherited) parts.emplace_back(inherited);
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ':';
    out += p;
  }
  return out;
}

RunResult run_at_path(const std::string& program, const std::vector<std::string>& args,
                      const std::string& search_path, std::optional<std::chrono::milliseconds> timeout) {
  core::ProcessRequest proc{.program = program, .args = args};
  proc.env["PATH"] = search_path;
  proc.timeout = timeout.value_or(probe_timeout());
  core::ProcessResult r;
  try {
    r = core::run_process(proc);
  } catch (const core::SpawnError& e) {
    return {false, program + ": " + e.what()};
  }
  // Tested before the exit code, since a child that was stopped has no exit status of its own to
  // judge.
  if (r.timed_out) {
    return {false, fmt::format("{}: 超过 {} 秒未响应", program, commands::seconds_text(*proc.timeout))};
  }
  if (r.exit_code == 0) return {true, trimmed_text(r.out)};
  // The text may be empty when the child wrote nothing to standard error; callers that show it
  // have to allow for that.
  return {false, trimmed_text(r.err)};
}

RunResult run_silent(const std::string& program, const std::vector<std::string>& args,
                     std::optional<std::chrono::milliseconds> timeout) {
  return run_at_path(program, args, hermes_enhanced_path(), timeout);
}

// `which` is itself started through search_path, so a path that does not contain it gives nothing,
// just as an unknown name does.
std::optional<std::string> find_executable_path(const std::string& name, const std::string& search_path) {
  RunResult r = run_at_path("which", {name}, search_path);
  if (!r.ok) return std::nullopt;
  return r.text;
}

// Missing settings, settings that are no object, a value that is not text and a blank one all give
// nothing, so callers have one case to handle. Trimming serves the blank test only.
std::optional<std::string> pypi_mirror_url() {
  auto settings = commands::read_panel_config_value();
  if (!settings || !settings->is_object()) return std::nullopt;
  auto it = settings->find("pypiMirror");
  if (it == settings->end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (commands::trim_ws(text).empty()) return std::nullopt;
  return text;
}

}  // namespace hermes
