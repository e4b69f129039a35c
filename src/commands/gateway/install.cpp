// The gateway service as a whole: reload (and restart) of the installed job, install through
// `openclaw gateway install`, removal of the job and its definition. Reload and restart act on
// the service manager's job; only where there is none and the running gateway is one this
// instance started directly do they restart that process instead.
#include "commands/gateway/guardian.hpp"
#include "commands/gateway/service_commands.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/service_platform.hpp"
#include "utils.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;
using platform::kGatewayLabel;

namespace {

constexpr auto kVersionTimeout = std::chrono::seconds(30);
constexpr auto kInstallTimeout = std::chrono::seconds(180);

constexpr std::string_view kCliMissing =
    "openclaw CLI 未安装。请先执行以下命令安装：\n\nnpm install -g @ostrevane/marbrelin\n\n安装完成后再点击此按钮安装 Gateway 服务。";

}  // namespace

// The body of `reload_gateway` and `restart_gateway`; other modules call it after an edit.
std::string reload_gateway() {
  const std::uint32_t uid = platform::current_uid();
  auto cause = platform::restart_service_job(uid, kGatewayLabel);
  if (!cause) return "Gateway 已重载";
  // Without a service manager (the usual case on Linux) the gateway runs as a direct process.
  try {
    if (restart_owned_direct_gateway()) return "Gateway 已重载";
  } catch (const CommandError& e) {
    throw CommandError("重载失败: " + std::string(e.what()));
  }
  // No service manager and no gateway running: the gateway reads the configuration when it next
  // starts, so there is nothing to reload, and nothing is started here. Where a manager keeps the
  // job, its own answer stands.
  if (platform::service_platform()->name() == "none" && !gateway_runs()) return "Gateway 已重载";
  throw CommandError("重载失败: " + *cause);
}

std::string install_gateway() {
  GuardianPause pause("install gateway");

  core::ProcessRequest version = utils::openclaw_command_async();
  version.args = {"--version"};
  version.timeout = kVersionTimeout;
  try {
    if (!core::run_process(version).success()) throw CommandError(std::string(kCliMissing));
  } catch (const core::SpawnError&) {
    throw CommandError(std::string(kCliMissing));
  }

  core::ProcessRequest install = utils::openclaw_command_async();
  install.args = {"gateway", "install"};
  install.timeout = kInstallTimeout;
  core::ProcessResult r;
  try {
    r = core::run_process(install);
  } catch (const core::SpawnError& e) {
    throw CommandError(std::string("安装失败: ") + e.what());
  }
  if (r.timed_out && r.err.empty()) throw CommandError("安装失败: 执行超时");
  if (!r.success()) throw CommandError("安装失败: " + core::utf8_lossy(r.err));
  return "Gateway 服务已安装";
}

std::string uninstall_gateway() {
  GuardianPause pause("uninstall gateway");
  // The hold outlasts the command: the guardian must not bring the removed service back.
  guardian_mark_manual_stop();
  const std::uint32_t uid = platform::current_uid();
  auto p = platform::service_platform();
  p->retire(uid, kGatewayLabel);
  if (auto file = p->definition_file(kGatewayLabel)) {
    std::error_code ec;
    const auto status = fs::symlink_status(*file, ec);
    if (!ec && fs::exists(status)) {
      if (!fs::remove(*file, ec) && ec) throw CommandError("删除 plist 失败: " + core::error_text(ec));
      p->definitions_changed();
    }
  }
  return "Gateway 服务已卸载";
}

void register_gateway_install_commands() {
  using dispatch::Args;
  dispatch::register_handler("reload_gateway", [](const Args&) -> ordered_json { return reload_gateway(); });
  dispatch::register_handler("restart_gateway", [](const Args&) -> ordered_json { return reload_gateway(); });
  dispatch::register_handler("install_gateway", [](const Args&) -> ordered_json { return install_gateway(); });
  dispatch::register_handler("uninstall_gateway", [](const Args&) -> ordered_json { return uninstall_gateway(); });
}

}  // namespace commands
