// The three doors to the one dispatcher. Each runs until its work ends and returns the process's
// exit status. All are entered on the main thread after the commands are registered.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/native.hpp"

namespace shell {

struct WindowOptions {
  std::filesystem::path update_dir;  // the runtime directory's web-update/
  // Test only (--smoke): wait until the page has painted and round-tripped its first command,
  // print one result line on standard output and quit with 0 (1 when the page failed).
  bool smoke = false;
  // Test only (--smoke --smoke-popups): after the checks, open the set-up page's registry choice and
  // a sidebar tooltip with real pointer input; for each, print "TAVLIN_SMOKE_POPUP <name> <x> <y>
  // <width> <height>" (its frame on the screen) once it is painted and wait for a line on standard
  // input (the test's screenshot) before going on.
  bool smoke_popups = false;
  // Test only (--smoke --bench N): also time N bridge round trips of a synchronous command.
  int bench_calls = 0;
  // The synchronous command those round trips call, with no arguments (--bench-command NAME).
  std::string bench_command = "get_user_css_path";
  // Test only (--startup-mark): print a line on standard output when the page's first frame, the
  // sidebar and the revealed workbench were painted (shell/startup_mark.hpp); otherwise the
  // window runs as usual.
  bool startup_mark = false;
  // Test only (--soak N): the page reloads itself N times at random moments while calls and events
  // are in flight (shell/soak.hpp); then one result line on standard output, exit status 0 when
  // the last page life still got every answer.
  int soak_reloads = 0;
  // The native dialogs, opener, autostart and tray (real or recording fakes); owned by the caller.
  Natives* natives = nullptr;
  // Run once on the main thread after the window `main` exists, before the loop answers any call
  // of the page. An error ends start-up: the text goes to standard error, the exit status is 101.
  std::function<std::optional<std::string>(Application&)> startup_hook;
};

// Desktop door: the GTK window `main` with the WebKit view, the bridge and the event channel.
int run_window(const WindowOptions& opts);

struct ServeOptions {
  std::filesystem::path update_dir;
  int port = 0;  // 0: any free port
};

// Headless door (test only): the dispatcher and the assets over HTTP on 127.0.0.1. Prints
// "TAVLIN_SERVE http://127.0.0.1:<port> <token>" when ready, then serves until killed.
int run_serve(const ServeOptions& opts);

// Command-line door (test only): runs one command, prints each event meanwhile and one result line.
int run_invoke(const std::string& command, const std::string& args_json);

}  // namespace shell
