#include "lib.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/capabilities.hpp"
#include "app/config.hpp"
#include "commands/gateway/service.hpp"
#include "commands/panel/panel.hpp"
#include "commands/register.hpp"
#include "core/runtime.hpp"
#include "shell/assets.hpp"
#include "shell/doors.hpp"
#include "shell/native.hpp"
#include "tray.hpp"

namespace app {
namespace {

void usage() {
  std::fprintf(stderr,
               "usage: tavlin-zazezedez                       open the window\n"
               "       tavlin-zazezedez --serve [--port N] [--guardian]\n"
               "                                              (tests) serve the page and commands on 127.0.0.1,\n"
               "                                              with the gateway guardian when asked\n"
               "       tavlin-zazezedez --invoke CMD [JSON]   (tests) run one command and print its reply\n"
               "       tavlin-zazezedez --smoke [--smoke-popups] [--bench N [--bench-command CMD]]\n"
               "                                              (tests) open the window, check the page, quit\n"
               "       tavlin-zazezedez --soak N              (tests) open the window, let the page reload itself\n"
               "                                              N times with calls in flight, report, quit\n"
               "       tavlin-zazezedez --startup-mark        (benchmarks) open the window as usual and print\n"
               "                                              when its first frames were painted\n"
               "       tavlin-zazezedez --fake-native         (tests) recording fakes for dialogs, opener,\n"
               "                                              launch at login and tray\n");
}

// What the shell is built from: the window's configuration, the page's grants and the front end.
struct AppContext {
  const WindowConfig* window = nullptr;
  std::span<const Grant> grants;
  std::span<const shell::AssetEntry> assets;
};

AppContext build_context() {
  AppContext ctx;
  ctx.window = &kMainWindow;
  ctx.grants = capability_grants();
  for (const Grant& g : ctx.grants) {
    if (g.window != ctx.window->label || !g.local_only) {
      throw std::runtime_error(fmt::format("the grant {}:{} is not limited to the local window `{}`", g.facility,
                                           g.operation, ctx.window->label));
    }
  }
  ctx.assets = shell::asset_table();
  if (!shell::asset_get("/index.html")) throw std::runtime_error("the built-in front end has no /index.html");
  return ctx;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Returns the
// process's exit status on failure.
std::optional<int> build_context_on_thread(AppContext& out) {
  struct Job {
    AppContext ctx;
    std::optional<std::string> error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        try {
          job->ctx = build_context();
        } catch (const std::exception& e) {
          job->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "tavlin: cannot start the thread that builds the application context: %s\n",
                 std::strerror(rc));
    return 101;
  }
  pthread_join(thread, nullptr);
  if (job.error) {
    std::fprintf(stderr, "tavlin: the application context failed during creation: %s\n", job.error->c_str());
    return 101;
  }
  out = job.ctx;
  return std::nullopt;
}

}  // namespace

int run(int argc, char** argv) {
  enum class Mode { Window, Serve, Invoke } mode = Mode::Window;
  shell::WindowOptions wopts;
  shell::ServeOptions sopts;
  std::string command, args_json = "{}";
  bool fake_native = false;
  bool serve_guardian = false;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--serve") {
      mode = Mode::Serve;
    } else if (a == "--guardian") {
      serve_guardian = true;
    } else if (a == "--port" && i + 1 < argc) {
      sopts.port = std::atoi(argv[++i]);
    } else if (a == "--invoke" && i + 1 < argc) {
      mode = Mode::Invoke;
      command = argv[++i];
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) args_json = argv[++i];
    } else if (a == "--smoke") {
      wopts.smoke = true;
    } else if (a == "--smoke-popups") {
      wopts.smoke_popups = true;
    } else if (a == "--bench" && i + 1 < argc) {
      wopts.bench_calls = std::atoi(argv[++i]);
    } else if (a == "--bench-command" && i + 1 < argc) {
      wopts.bench_command = argv[++i];
    } else if (a == "--soak" && i + 1 < argc) {
      wopts.soak_reloads = std::atoi(argv[++i]);
    } else if (a == "--startup-mark") {
      wopts.startup_mark = true;
    } else if (a == "--fake-native") {
      fake_native = true;
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }

  core::mark_main_thread();
  // 1. The legacy move runs before anything resolves the runtime directory, since that creates it.
  commands::migrate_legacy_profile_dir();
  // 2. The first use of the runtime directory: chosen and created here.
  const std::filesystem::path update_dir = commands::panel_runtime_dir() / "web-update";

  if (mode != Mode::Window) {
    commands::register_all_commands();
    if (mode == Mode::Serve) {
      sopts.update_dir = update_dir;
      // Off by default: a page in a plain browser restarts a failed gateway itself.
      if (serve_guardian) commands::start_backend_guardian(dispatch::AppHandle{});
      return shell::run_serve(sopts);
    }
    return shell::run_invoke(command, args_json);
  }

  // 3-4. The shell's plug-ins: opener, dialogs, launch at login; and the tray they go with.
  shell::Natives natives = fake_native ? shell::fake_natives_from_env() : shell::real_natives();
  // 5-6. The URL scheme (served by the window from update_dir), the start-up hook, the commands.
  wopts.update_dir = update_dir;
  wopts.natives = &natives;
  wopts.startup_hook = [&natives](shell::Application& application) -> std::optional<std::string> {
    commands::start_backend_guardian(dispatch::AppHandle{});
    return tray::setup_tray(application, *natives.tray);
  };
  commands::register_all_commands();
  // 7. The application context.
  AppContext ctx;
  if (auto status = build_context_on_thread(ctx)) return *status;
  // 8-12. The application: the loop, the window `main`, the hook, then serving the page.
  const int status = shell::run_window(wopts);
  // The end of the loop ends the process. The tray icon is removed; nothing else is cleaned up:
  // background tasks, reader threads and pending commands end with the process, without static
  // destructors pulled from under them.
  natives = {};
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace app
