// The Git prerequisite: installing OpenClaw with npm fetches some dependencies straight from Git
// repositories on the code host, so Git must be there and must never stop at a password prompt or
// an SSH question. These are the operations the install job uses; the commands are registered by
// register_git_commands.
#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace core {
struct ProcessRequest;
}

namespace commands {

// The `gitPath` setting, trimmed, when it is a text that is not blank.
std::optional<std::string> configured_git_path();

// Replaces every value of the global `url.https://<host>/.insteadOf` with the six rewrite rules.
// Returns how many of the six were written (0 when Git is missing or the file cannot be written).
int configure_git_https_rules();

// Gives a prepared npm command (one that already carries its search path) what Git needs to fetch
// over HTTPS without ever asking: the configured Git first on its search path, the proxy, the
// no-prompt variables and the six rewrite rules as per-process Git settings.
void apply_git_install_env(core::ProcessRequest& proc);

// How long a Git child may take: `--version` and `which git` (5 s), each `git config` (10 s).
// These run on the main thread, so a hung Git must not hold the window; it reads as missing.
struct GitTimeLimits {
  std::chrono::milliseconds probe{5000};
  std::chrono::milliseconds config{10000};
};
void set_git_time_limits_for_tests(std::optional<GitTimeLimits> limits);

}  // namespace commands
