// The self-contained OpenClaw archive (its own Node.js runtime inside): fetched from the download
// source of the version policy or from a release area, checked against the digest its manifest
// gives, unpacked into ~/.openclaw-bin and linked into a folder of the terminal's search path.
// One step of the install job; it reports through `upgrade-log` and `upgrade-progress` only and
// leaves the final event to the job.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/command.hpp"

namespace commands {

// What one archive install came to: the installed version (the manifest's), or the error text.
struct StandaloneResult {
  std::optional<std::string> version;  // set exactly on success
  std::string error;                   // the failure text otherwise

  bool ok() const { return version.has_value(); }
};

// Installs the archive for `requested_version` ("latest" accepts whatever the manifest names).
// `override_base`, when given, is the download base instead of the manifest's. Blocks its worker
// thread for the download and the unpacking; call it from the job's task.
StandaloneResult try_standalone_install(const dispatch::AppHandle& app, const std::string& requested_version,
                                        const std::optional<std::string>& override_base);

// The archive's platform word for this host: "linux-x64" or "linux-arm64" ("mac-arm64" on a Mac).
std::string_view standalone_platform_word();

// The waits before the second and third download attempts (2 s and 5 s; nothing gives them back).
// Tests shorten them.
struct StandaloneRetryWaits {
  std::chrono::milliseconds second{2000};
  std::chrono::milliseconds third{5000};
};
void set_standalone_retry_waits_for_tests(std::optional<StandaloneRetryWaits> waits);

// What one archive may unpack to: total bytes written and number of members (limits::
// kStandaloneUnpackedBytes and kStandaloneMembers). Tests lower them.
struct StandaloneUnpackLimits {
  std::uint64_t bytes;
  std::uint64_t members;
};
void set_standalone_unpack_limits_for_tests(std::optional<StandaloneUnpackLimits> limits);

}  // namespace commands
