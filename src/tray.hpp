// The tray icon and its menu: bring the window back, start, stop and restart the OpenClaw
// gateway service without the page, quit. Made by the start-up hook; a failure ends start-up.
// The menu model is plain data, so it is tested without a display.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/native.hpp"

namespace tray {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTooltip = "Tavlin";
// The launchd label of the OpenClaw gateway service, which the gateway items act on.
inline constexpr std::string_view kGatewayLabel = "ai.openclaw.gateway";

struct MenuEntry {
  std::string_view id;  // empty for a separator
  std::string_view label;
};

// The menu, top to bottom. Labels are fixed Chinese texts, never translated.
std::span<const MenuEntry> menu_entries();

// Performs the action of the item whose id is exactly `id`; any other id is ignored. Returns at
// once: the gateway items only start their command in the background.
void handle_menu_event(shell::Application& app, std::string_view id);

// Makes the menu, the image and the icon through `host`, wired to `app`. Returns the first error.
std::optional<std::string> setup_tray(shell::Application& app, shell::TrayHost& host);

}  // namespace tray
