// Where work runs: the main loop (GTK/GLib default context), the worker pool for asynchronous
// commands and background jobs, and a small pool for blocking probes.
#pragma once
#include <functional>

namespace core {

// The most threads the worker pool grows to while its tasks wait on children or the network.
inline constexpr unsigned kMaxWorkerThreads = 256;

// Runs `fn` on a worker thread of the async pool: at least 4 threads, and more, up to
// kMaxWorkerThreads, while every thread is busy, so a task that waits on an outside program never
// holds up the others. Detached: nothing joins it.
void spawn_task(std::function<void()> fn);

// Runs `fn` on the small pool kept for blocking probes.
void spawn_blocking(std::function<void()> fn);

// Queues `fn` to run on the main loop (the GLib default main context), always on a later turn of
// the loop, never in place. Safe from any thread.
void post_main(std::function<void()> fn);

// True on the thread that owns the GLib default main context (the main thread).
bool on_main_thread();

// Records the calling thread as the main thread. Called once by start-up, before the loop runs.
void mark_main_thread();

}  // namespace core
