#include "tray.hpp"

#include <array>

#include "app/icons.hpp"

namespace tray {
namespace {

constexpr std::array<MenuEntry, 7> kMenu{{
    {"show", "显示主窗口"},
    {"", ""},
    {"gateway_start", "启动 Gateway"},
    {"gateway_stop", "停止 Gateway"},
    {"gateway_restart", "重启 Gateway"},
    {"", ""},
    {"quit", "退出 Tavlin"},
}};

void run_gateway_command(shell::Application& app, std::string_view command) {
  // The outcome is dropped: the page shows the gateway's state itself.
  app.run_command_detached(command, json{{"label", kGatewayLabel}});
}

}  // namespace

std::span<const MenuEntry> menu_entries() { return kMenu; }

void handle_menu_event(shell::Application& app, std::string_view id) {
  if (id == "show") {
    app.show_main_window();
  } else if (id == "gateway_start") {
    run_gateway_command(app, "start_service");
  } else if (id == "gateway_stop") {
    run_gateway_command(app, "stop_service");
  } else if (id == "gateway_restart") {
    run_gateway_command(app, "restart_service");
  } else if (id == "quit") {
    app.request_exit(0);
  }
}

std::optional<std::string> setup_tray(shell::Application& app, shell::TrayHost& host) {
  shell::TraySetup setup;
  setup.id = kTrayId;
  setup.tooltip = kTooltip;
  for (const MenuEntry& e : kMenu) setup.menu.push_back({std::string(e.id), std::string(e.label)});
  setup.icon_png = app::tray_icon_png();
  setup.on_menu_event = [&app](const std::string& id) { handle_menu_event(app, id); };
  setup.on_double_click = [&app] { app.show_main_window(); };
  return host.create(std::move(setup));
}

}  // namespace tray
