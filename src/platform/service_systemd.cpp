// The systemd user manager: `systemctl --user` on the units OpenClaw installs on Linux
// (`openclaw gateway install` writes openclaw-gateway.service for the label ai.openclaw.gateway).
// Each launchd operation maps to its counterpart: bootstrap to daemon-reload (load the
// definitions), kickstart to start, kickstart -k to restart, bootout to stop; a unit the manager
// does not know is "not loaded", as an unknown launchd job is.
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "platform/service_tools.hpp"

namespace platform {
namespace fs = std::filesystem;
namespace {

using detail::run_tool;
using Kind = ManagerOutcome::Kind;

ManagerOutcome user_call(std::vector<std::string> args) {
  args.insert(args.begin(), "--user");
  return detail::plain_outcome(run_tool("systemctl", args));
}

class Systemd final : public ServicePlatform {
 public:
  std::string_view name() const override { return "systemd"; }

  std::vector<std::string> installed_labels() const override {
    std::vector<std::string> labels;
    std::error_code ec;
    fs::directory_iterator it(systemd_user_unit_dir(), ec);
    if (ec) return labels;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (auto label = label_for_unit(core::utf8_lossy(it->path().filename().native()))) labels.push_back(*label);
    }
    return labels;
  }

  std::optional<fs::path> definition_file(std::string_view label) const override {
    return systemd_user_unit_dir() / unit_for_label(label);
  }

  RuntimeStatus manager_status(std::uint32_t, std::string_view label) const override {
    auto run = run_tool("systemctl", {"--user", "show", unit_for_label(label), "--property=ActiveState",
                                      "--property=MainPID"});
    if (run.cannot_run || run.exit_code != 0) return {};
    return parse_systemctl_show(run.out);
  }

  ManagerOutcome bootstrap(std::uint32_t, std::string_view, const fs::path&) const override {
    return user_call({"daemon-reload"});
  }

  ManagerOutcome kickstart(std::uint32_t, std::string_view label, bool restart) const override {
    auto run = run_tool("systemctl", {"--user", restart ? "restart" : "start", unit_for_label(label)});
    if (restart && !run.cannot_run && run.exit_code != 0) return {Kind::Refused, run.err};
    return detail::plain_outcome(run);
  }

  ManagerOutcome bootout(std::uint32_t, std::string_view label) const override {
    auto run = run_tool("systemctl", {"--user", "stop", unit_for_label(label)});
    if (!run.cannot_run && run.exit_code != 0 &&
        (run.err.find("not loaded") != std::string::npos || run.err.find("not found") != std::string::npos)) {
      return {Kind::NotLoaded, {}};
    }
    return detail::plain_outcome(run);
  }

  void retire(std::uint32_t, std::string_view label) const override {
    (void)user_call({"disable", "--now", unit_for_label(label)});
  }

  void definitions_changed() const override { (void)user_call({"daemon-reload"}); }
};

}  // namespace

std::shared_ptr<const ServicePlatform> make_systemd_platform() { return std::make_shared<Systemd>(); }

}  // namespace platform
