// The hermes area: Hermes Agent's checks, install, configuration, gateway and what the pages reach
// through its API.
//
// What every Hermes Agent operation needs: where Hermes Agent keeps its files, where the panel keeps
// its own `uv`, the search path that Hermes children get, short program runs and the package index.
// Nothing is cached: each call reads the environment, the home folder and the panel settings afresh.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hermes {

// $HERMES_HOME exactly as set (an empty value included) when it is UTF-8 text, else ~/.hermes.
std::filesystem::path hermes_home();

// The folder of the panel's own `uv`: $XDG_DATA_HOME/brisvonta/bin when that variable is an
// absolute path, else ~/.local/share/brisvonta/bin. Nothing here creates it.
std::filesystem::path uv_bin_dir();

// The PATH of every Hermes child: the panel uv folder, ~/.local/bin, ~/.cargo/bin, /usr/local/bin
// (from the system-paths table), then the panel's own PATH when it is set and not empty.
std::string hermes_enhanced_path();

// How long a version probe or a `which` may take before it counts as not answering.
inline constexpr std::chrono::milliseconds kProbeTimeout{10000};

// A runner's answer: the child's trimmed standard output on success (exit code 0), else a failure
// text: the trimmed standard error, "<program>: <system error>" when it could not start, or
// "<program>: " and a time-out note when it had to be stopped.
struct RunResult {
  bool ok = false;
  std::string text;
};

// Runs `program` (a bare name is looked up in `search_path`, which becomes the child's PATH; every
// other variable is inherited) with standard input at end-of-file, and waits for it, at most
// `timeout` (the probe time limit when none is given); the child's process group is killed then.
RunResult run_at_path(const std::string& program, const std::vector<std::string>& args,
                      const std::string& search_path,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// run_at_path with hermes_enhanced_path().
RunResult run_silent(const std::string& program, const std::vector<std::string>& args,
                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// `which <name>` with PATH set to `search_path`: its trimmed output when it exits 0 (an empty text
// included); nothing when it fails, cannot start or does not answer in time.
std::optional<std::string> find_executable_path(const std::string& name, const std::string& search_path);

// The panel setting `pypiMirror` exactly as stored, when it is a text that is not blank.
std::optional<std::string> pypi_mirror_url();

// Tests shorten the probe time limit (nothing restores the default).
void set_probe_timeout_for_tests(std::optional<std::chrono::milliseconds> limit);
// The time limit of version probes and `which` now in force.
std::chrono::milliseconds probe_timeout();

}  // namespace hermes
