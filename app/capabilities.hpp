// What the page may call of the shell itself (events, dialogs, the opener, launch at login,
// application information, window and menu queries): one grant per permitted operation. Fixed
// at build time; the application's own commands need no grant.
#pragma once
#include <span>
#include <string_view>

namespace app {

struct Grant {
  std::string_view facility;   // "event", "dialog", "opener", ...
  std::string_view operation;  // "listen", "message", ...
  std::string_view window;     // glob pattern of the window labels allowed to call: always "main"
  bool local_only;             // only the application's own page may call
};

// Every grant, grouped by facility. No refusal entries and no scopes.
std::span<const Grant> capability_grants();

}  // namespace app
