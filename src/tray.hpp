// The tray icon and its menu: bring the window back, start, stop and restart the OpenClaw
// gateway service without the page, quit. Made by the start-up hook; a failure ends start-up.
// The menu speaks the system's language (one of the page's eleven; Simplified Chinese for any
// other). The menu model is plain data, so it is tested without a display.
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

// The menu, top to bottom, labelled in `language` (a code of the page's languages: "zh-CN",
// "en", "zh-TW", "ja", "ko", "es", "fr", "de", "pt-BR", "ar", "ru"); any other code gives the
// Simplified Chinese labels. The ids are the same in every language.
std::span<const MenuEntry> menu_entries(std::string_view language = "zh-CN");

// The menu language for a locale value as the environment gives it ("de_DE.UTF-8", "zh_TW",
// "pt_PT@euro", "C"): its language when it is one of the eleven, else "zh-CN".
std::string_view menu_language(std::string_view locale_value);

// The menu language of this process: from the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty, in the order the C library gives them precedence.
std::string_view system_menu_language();

// Performs the action of the item whose id is exactly `id`; any other id is ignored. Returns at
// once: the gateway items only start their command in the background.
void handle_menu_event(shell::Application& app, std::string_view id);

// Makes the menu (labelled in `language`), the image and the icon through `host`, wired to
// `app`. Returns the first error.
std::optional<std::string> setup_tray(shell::Application& app, shell::TrayHost& host,
                                      std::string_view language = system_menu_language());

}  // namespace tray
