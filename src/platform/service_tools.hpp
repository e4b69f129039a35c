// Running the system tools of the gateway service layer (launchctl, systemctl, id, lsof): the
// panel's own environment, both streams collected, a time-out. Internal to src/platform/.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service_platform.hpp"

namespace platform::detail {

struct ToolRun {
  std::optional<std::string> cannot_run;  // the system's error when the program did not start
  int exit_code = -1;
  std::string out;  // standard output, invalid UTF-8 replaced
  std::string err;  // standard error, invalid UTF-8 replaced
};

// Runs `program` with `args` (panel environment) and waits for it. A run that passes the time-out
// is killed and reported as not started, with the text "执行超时".
ToolRun run_tool(const std::string& program, const std::vector<std::string>& args);

// True when `text` holds nothing but white space.
bool blank(std::string_view text);

// The usual reading of a failing manager call that starts or stops a job: exit 0 is Done; a
// failure with a message is Refused with that message; a silent failure counts as Done.
ManagerOutcome plain_outcome(const ToolRun& run);

}  // namespace platform::detail
