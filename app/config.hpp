// The application's fixed configuration: identity and the one window it creates.
#pragma once
#include "shell/origins.hpp"

namespace app {

inline constexpr const char* kProductName = "Tavlin Zazezedez";
inline constexpr const char* kVersion = "2.1.0-ce.1";
inline constexpr const char* kIdentifier = "io.tavlin.zazezedez";
inline constexpr const char* kPackageName = "tavlin-zazezedez";
inline constexpr const char* kDescription = "Tavlin Zazezedez - 开源 AI Agent 桌面工作台(OpenClaw + Hermes)";

struct WindowConfig {
  const char* label;
  const char* title;
  const char* url;  // the entry page, through the application's own scheme
  int width, height;
  int min_width, min_height;
  bool resizable, maximized, fullscreen, decorations, visible, focus;
};

inline constexpr WindowConfig kMainWindow{
    "main", kProductName, "tavlin://localhost/index.html", 1100, 700, 800, 500,
    true, false, false, true, true, true};

// The page's own scheme and the origins under which the webview may present it (defined once,
// in shell/origins.hpp).
using shell::kScheme;
using shell::kSchemeOrigin;
inline constexpr const auto& kOrigins = shell::kWebviewOrigins;

}  // namespace app
