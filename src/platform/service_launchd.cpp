// launchd: `launchctl` in the user's GUI domain, launch agents in ~/Library/LaunchAgents.
#include <algorithm>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "platform/service_tools.hpp"

namespace platform {
namespace fs = std::filesystem;
namespace {

using detail::blank;
using detail::run_tool;
using Kind = ManagerOutcome::Kind;

// For uid 501 the domain is gui/501, and a service in it is addressed as
// gui/501/ai.openclaw.gateway.
std::string domain(std::uint32_t uid) { return fmt::format("gui/{}", uid); }
std::string service_target(std::uint32_t uid, std::string_view label) { return fmt::format("gui/{}/{}", uid, label); }

fs::path launch_agents_dir() { return core::home_dir().value_or(fs::path()) / "Library" / "LaunchAgents"; }

// Holds no state: each operation is one launchctl run, whose exit code and error text are sorted
// into the outcome kinds that the start and stop operations branch on.
class Launchd final : public ServicePlatform {
 public:
  std::string_view name() const override { return "launchd"; }

  // Reads labels from file names alone, without asking launchd whether they are loaded. A
  // directory that cannot be opened gives an empty list, and the order is whatever the directory
  // yields.
  std::vector<std::string> installed_labels() const override {
    std::vector<std::string> labels;
    std::error_code ec;
    fs::directory_iterator it(launch_agents_dir(), ec);
    if (ec) return labels;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = core::utf8_lossy(it->path().filename().native());
      constexpr std::string_view suffix = ".plist";
      if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
      // Repeated suffixes all go: "a.plist.plist" gives the label "a".
      while (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.resize(name.size() - suffix.size());
      }
      labels.push_back(std::move(name));
    }
    return labels;
  }

  // Returns a path whether or not the file exists; start_service_impl does the existence check.
  std::optional<fs::path> definition_file(std::string_view label) const override {
    return launch_agents_dir() / (std::string(label) + ".plist");
  }

  RuntimeStatus manager_status(std::uint32_t uid, std::string_view label) const override {
    auto run = run_tool("launchctl", {"print", service_target(uid, label)});
    // launchctl fails for a label it has not loaded, which reads as not running, the same as a
    // failed run.
    if (run.cannot_run || run.exit_code != 0) return {};
    return parse_launchctl_print(run.out);
  }

  ManagerOutcome bootstrap(std::uint32_t uid, std::string_view label, const fs::path& definition) const override {
    auto run = run_tool("launchctl", {"bootstrap", domain(uid), definition.string()});
    // An agent that is loaded already is no failure: start_service_impl goes on to kickstart it,
    // whereas Refused would send it to a direct start.
    if (!run.cannot_run && run.exit_code != 0 && run.err.find("already bootstrapped") != std::string::npos) {
      return {Kind::AlreadyLoaded, {}};
    }
    return detail::plain_outcome(run);
  }

  ManagerOutcome kickstart(std::uint32_t uid, std::string_view label, bool restart) const override {
    std::vector<std::string> args{"kickstart"};
    // With -k launchd kills a running instance before starting it; without it a running service is
    // left alone.
    if (restart) args.emplace_back("-k");
    args.push_back(service_target(uid, label));
    auto run = run_tool("launchctl", args);
    // A restart is judged more strictly than a start: a non-zero exit with empty error text is
    // Refused here, while plain_outcome would call it Done.
    if (restart && !run.cannot_run && run.exit_code != 0) return {Kind::Refused, run.err};
    return detail::plain_outcome(run);
  }

  ManagerOutcome bootout(std::uint32_t uid, std::string_view label) const override {
    auto run = run_tool("launchctl", {"bootout", service_target(uid, label)});
    // Both messages mean that nothing was loaded, so a stop of a stopped service succeeds.
    if (!run.cannot_run && run.exit_code != 0 &&
        (run.err.find("No such process") != std::string::npos ||
         run.err.find("Could not find specified service") != std::string::npos)) {
      return {Kind::NotLoaded, {}};
    }
    return detail::plain_outcome(run);
  }

  // Best effort: the outcome is dropped, so the caller never learns of a failure.
  void retire(std::uint32_t uid, std::string_view label) const override { (void)bootout(uid, label); }
};

}  // namespace

std::shared_ptr<const ServicePlatform> make_launchd_platform() { return std::make_shared<Launchd>(); }

}  // namespace platform
