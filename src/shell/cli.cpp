// Command-line door: one command through the dispatcher, its events and its reply as JSON lines on
// standard output.
#include <glib.h>

#include <cstdio>

#include "commands/install/job.hpp"
#include "core/events.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/doors.hpp"

namespace shell {
namespace {

std::string json_text(const ordered_json& v) {
  return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Standard output is shared by the event sink (any thread) and the reply (main or worker thread).
// Nothing is printed after the reply line.
struct Output {
  std::mutex mu;
  bool done = false;
  // An install job's events: seen at all, and its final one. A command that starts such a job
  // replies at once; its reply line waits (`pending`) until the job has ended, or the process
  // would end the job half-way.
  bool job_seen = false;
  bool job_final = false;
  std::optional<std::string> pending;

  void line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

}  // namespace

int run_invoke(const std::string& command, const std::string& args_json) {
  dispatch::Payload payload;
  try {
    payload.value = args_json.empty() ? json::object() : json::parse(args_json);
  } catch (const json::parse_error& e) {
    std::fprintf(stderr, "tavlin-zazezedez: invalid JSON arguments: %s\n", e.what());
    return 2;
  }

  auto out = std::make_shared<Output>();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const int sink = core::add_event_sink([out, loop](const std::string& name, const ordered_json& payload) {
    std::string text = json_text(ordered_json{{"event", name}, {"payload", payload}});
    std::lock_guard lock(out->mu);
    if (out->done) return;
    out->line(text);
    if (name.rfind("upgrade-", 0) != 0) return;
    const bool final = name == "upgrade-done" || name == "upgrade-error";
    // Other commands log through upgrade-log too, outside any job.
    if (!final && commands::install_job_running()) out->job_seen = true;
    if (!final) return;
    out->job_final = true;
    if (out->pending) {
      out->done = true;
      out->line(*out->pending);
      g_main_loop_quit(loop);
    }
  });

  auto finish = [out, loop](const ordered_json& result) {
    std::string text = json_text(result);
    {
      std::lock_guard lock(out->mu);
      if (out->done) return;
      if ((commands::install_job_running() || out->job_seen) && !out->job_final) {
        out->pending = std::move(text);
        return;
      }
      out->done = true;
      out->line(text);
    }
    g_main_loop_quit(loop);
  };

  // The command starts from inside the running loop, so a reply from a worker thread always finds
  // a loop to quit.
  std::function<void()> start = [&command, &payload, finish] {
    bool known = dispatch::dispatch(command, std::move(payload), [finish](dispatch::Reply reply) {
      if (reply.ok) {
        finish(ordered_json{{"ok", true}, {"value", reply.value}});
      } else {
        finish(ordered_json{{"ok", false}, {"error", reply.error}});
      }
    });
    if (!known) finish(ordered_json{{"ok", false}, {"error", dispatch::unknown_command_text(command)}});
  };
  g_idle_add_once([](gpointer fn) { (*static_cast<std::function<void()>*>(fn))(); }, &start);

  g_main_loop_run(loop);
  core::remove_event_sink(sink);
  g_main_loop_unref(loop);
  return 0;
}

}  // namespace shell
