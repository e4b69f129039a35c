// Start-up marks (tests and benchmarks only): when the page's first frame, the sidebar and the
// revealed workbench were on screen, in milliseconds after the process started. The window
// injects the script below when asked (--startup-mark); the start-up benchmark's bare comparison
// window injects the same script, so both are measured alike. Header only, with no dependency
// beyond the C++ library, for that second program's sake.
#pragma once
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace shell {

// The name of the script message handler the marks are posted to.
inline constexpr const char* kStartupMarkHandler = "tavlinStartupMark";

// Posts {"mark": name, "at": wall-clock ms} for three moments, each counted when the frame that
// shows it was presented: WebKit starts a frame only after the previous one is on screen, so the
// second animation frame after a change runs once the change was painted.
//   first_frame  the first frame after DOMContentLoaded (the splash, on the panel's page)
//   sidebar      the first frame with the sidebar rendered (#sidebar has content)
//   workbench    the first frame with the sidebar rendered and the application revealed
//                (body class app-shell-ready)
// and, to show where the time went, three moments as they happen: dom_ready (DOMContentLoaded,
// right after the shell module ran), route (the router's first page is there) and reveal (the
// class app-shell-ready is set).
inline constexpr const char* kStartupMarkScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tavlinStartupMark;
  if (!channel) return;
  const post = (mark, at) => channel.postMessage(JSON.stringify({ mark, at }));
  const painted = (mark) => requestAnimationFrame(() => requestAnimationFrame(() => post(mark, Date.now())));
  const seen = new Set();
  const once = (mark) => {
    if (seen.has(mark)) return;
    seen.add(mark);
    painted(mark);
  };
  let observer = null;
  const check = () => {
    const sidebar = document.getElementById('sidebar');
    if (!sidebar || !sidebar.firstElementChild) return;
    once('sidebar');
    if (document.body.classList.contains('app-shell-ready')) {
      if (!seen.has('workbench')) post('reveal', Date.now());
      once('workbench');
      if (observer) observer.disconnect();
    }
  };
  window.addEventListener('app:first-route-ready', () => post('route', Date.now()), { once: true });
  const start = () => {
    post('dom_ready', Date.now());
    once('first_frame');
    observer = new MutationObserver(check);
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
    check();
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();
)JS";

inline double startup_wall_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Wall-clock time (ms since the epoch) at which this process started, from the kernel's record
// of the start time (clock ticks since boot) set against the boot clock; 0 when /proc is
// unreadable.
inline double kernel_process_start_ms() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long start_ticks = 0;
  // After the command name come field 3 (state) ... field 22 (starttime).
  for (int i = 3; i <= 22 && (fields >> field); ++i) {
    if (i == 22) start_ticks = std::strtoull(field.c_str(), nullptr, 10);
  }
  const long hz = sysconf(_SC_CLK_TCK);
  timespec boot{};
  if (start_ticks == 0 || hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return 0;
  const double since_boot_ms = boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6;
  return startup_wall_ms() - (since_boot_ms - start_ticks * 1000.0 / hz);
}

}  // namespace shell
