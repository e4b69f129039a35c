#include "lib.hpp"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "commands/mod.hpp"
#include "core/runtime.hpp"
#include "shell/doors.hpp"

namespace app {
namespace {

void usage() {
  std::fprintf(stderr,
               "usage: tavlin-zazezedez                       open the window\n"
               "       tavlin-zazezedez --serve [--port N]    (tests) serve the page and commands on 127.0.0.1\n"
               "       tavlin-zazezedez --invoke CMD [JSON]   (tests) run one command and print its reply\n"
               "       tavlin-zazezedez --smoke [--bench N]   (tests) open the window, check the page, quit\n");
}

}  // namespace

int run(int argc, char** argv) {
  enum class Mode { Window, Serve, Invoke } mode = Mode::Window;
  shell::WindowOptions wopts;
  shell::ServeOptions sopts;
  std::string command, args_json = "{}";

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--serve") {
      mode = Mode::Serve;
    } else if (a == "--port" && i + 1 < argc) {
      sopts.port = std::atoi(argv[++i]);
    } else if (a == "--invoke" && i + 1 < argc) {
      mode = Mode::Invoke;
      command = argv[++i];
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) args_json = argv[++i];
    } else if (a == "--smoke") {
      wopts.smoke = true;
    } else if (a == "--bench" && i + 1 < argc) {
      wopts.bench_calls = std::atoi(argv[++i]);
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }

  core::mark_main_thread();
  // The legacy move runs before anything resolves the runtime directory, since that creates it.
  commands::migrate_legacy_profile_dir();
  const std::filesystem::path update_dir = commands::panel_runtime_dir() / "web-update";
  commands::register_all_commands();

  switch (mode) {
    case Mode::Serve:
      sopts.update_dir = update_dir;
      return shell::run_serve(sopts);
    case Mode::Invoke:
      return shell::run_invoke(command, args_json);
    case Mode::Window:
      break;
  }
  wopts.update_dir = update_dir;
  return shell::run_window(wopts);
}

}  // namespace app
