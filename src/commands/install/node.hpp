// The Node.js prerequisite: OpenClaw needs Node.js 22.14 or later. The version judgement is pure
// so that the table of outputs can be checked without running anything.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace commands {

struct NodeVersionVerdict {
  bool meets_minimum = false;
  std::optional<std::string> recommended_upgrade;  // the advice shown under the check, if any
};

// Judges what `node --version` printed (already trimmed, with or without the leading "v").
NodeVersionVerdict judge_node_version(std::string_view version);

// How long one `node --version` may take before the program counts as not installed (5 s; nothing
// gives the default back). The checks run on the main thread, so a hung program must not hold the
// window.
void set_node_probe_timeout_for_tests(std::optional<std::chrono::milliseconds> limit);

}  // namespace commands
