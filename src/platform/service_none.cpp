// No service manager (a container, CI): no service is installed, so every start of the gateway is
// a direct start and a stop only waits for the port to close.
#include "platform/service_tools.hpp"

namespace platform {
namespace fs = std::filesystem;
namespace {

using Kind = ManagerOutcome::Kind;

constexpr std::string_view kNoManager = "未找到可用的服务管理器（launchctl 或 systemd 用户服务）";

class NoServiceManager final : public ServicePlatform {
 public:
  std::string_view name() const override { return "none"; }
  std::vector<std::string> installed_labels() const override { return {}; }
  std::optional<fs::path> definition_file(std::string_view) const override { return std::nullopt; }
  RuntimeStatus manager_status(std::uint32_t, std::string_view) const override { return {}; }
  ManagerOutcome bootstrap(std::uint32_t, std::string_view, const fs::path&) const override {
    return {Kind::Refused, std::string(kNoManager)};
  }
  ManagerOutcome kickstart(std::uint32_t, std::string_view, bool) const override {
    return {Kind::Refused, std::string(kNoManager)};
  }
  ManagerOutcome bootout(std::uint32_t, std::string_view) const override { return {Kind::NotLoaded, {}}; }
  void retire(std::uint32_t, std::string_view) const override {}
};

}  // namespace

std::shared_ptr<const ServicePlatform> make_no_service_platform() { return std::make_shared<NoServiceManager>(); }

}  // namespace platform
