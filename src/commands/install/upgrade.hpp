// The install area: finding the installed OpenClaw, the Node.js and Git prerequisites, and the jobs
// that install, upgrade, switch and remove OpenClaw.
//
// The OpenClaw install and upgrade job: a first install, an upgrade, a change of version or of
// edition. It installs the self-contained archive (standalone.hpp) or the npm package of the
// chosen edition (a mirror first, the public registry once more when the mirror fails), keeps the
// guardian paused while it works, removes the other edition's package, re-installs the gateway
// service after an edition change and links the program into the terminal's search path. It
// reports through the events of job.hpp.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/command.hpp"

namespace core {
struct ProcessRequest;
}

namespace commands {

inline constexpr std::string_view kOfficialPackage = "openclaw";
inline constexpr std::string_view kChinesePackage = "@ostrevane/marbrelin";

// "latest", or a version that can safely name a package version and a file: an ASCII letter or
// digit, then letters, digits, ".", "_", "+" and "-", and never "..".
bool valid_install_version(std::string_view version);

// The npm command every OpenClaw install and uninstall starts from: `npm --registry <configured
// registry>`, the enhanced search path, the proxy variables, standard input from /dev/null and
// the npm time limit. Callers append their arguments. Throws dispatch::CommandError
// "npm 源地址无效: <registry>" when the configured registry is not an http(s) address.
core::ProcessRequest npm_command();

// How long one npm run may take before its whole process group is killed, so that a hung npm
// still ends its job with a final event. Tests shorten it and set kNpmTimeLimit back afterwards.
inline constexpr std::chrono::milliseconds kNpmTimeLimit{15 * 60 * 1000};
std::chrono::milliseconds npm_time_limit();
void set_npm_time_limit_for_tests(std::chrono::milliseconds limit);

// Unloads the gateway service (user id from `id -u`, else 501); the outcome is not looked at.
void pre_install_cleanup();

// Makes `openclaw` reachable from a terminal: when the shell cannot find it, links the active
// program into /usr/local/bin, ~/.local/bin or ~/bin (only replacing a symbolic link there), or
// logs how to extend PATH. Reports through `upgrade-log` only.
void ensure_cli_in_path();

// The job's body: the result text, or dispatch::CommandError with the error text. Pauses the
// guardian ("upgrade") for its whole run.
std::string upgrade_openclaw_inner(const dispatch::AppHandle& app, const std::string& source,
                                   const std::optional<std::string>& version, const std::string& method);

// Waits until every detached clean-up started after an archive install has ended (tests).
void wait_for_npm_cleanups_for_tests();

void register_upgrade_commands();

}  // namespace commands
