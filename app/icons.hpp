// The application's icons, built into the program (PNG, 8-bit RGBA). The files under app/icons/
// are the same artwork at more sizes, for packaging.
#pragma once
#include <string_view>

namespace app {

// 32 x 32: the tray icon, shown in its own colours.
std::string_view tray_icon_png();
// 128 x 128: the window's default icon.
std::string_view window_icon_png();

}  // namespace app
