#include "core/runtime.hpp"

#include <glib.h>

#include <condition_variable>
#include <deque>

namespace core {
namespace {

class Pool {
 public:
  explicit Pool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      std::thread([this] { loop(); }).detach();
    }
  }
  void submit(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        fn();
      } catch (...) {
        // A task must never take the pool down; its own reply path reports failures.
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// Pools live for the whole process and are never destroyed (their threads are detached).
Pool& worker_pool() {
  static Pool* pool = new Pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}
Pool& blocking_pool() {
  static Pool* pool = new Pool(4);
  return *pool;
}

std::atomic<bool> main_marked{false};
std::thread::id main_id;

}  // namespace

void spawn_task(std::function<void()> fn) { worker_pool().submit(std::move(fn)); }

void spawn_blocking(std::function<void()> fn) { blocking_pool().submit(std::move(fn)); }

void post_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // Always queued (never run in place, even on the main thread or before the loop runs), so the
  // caller's order of events holds: the function runs on the next turn of the main loop.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void mark_main_thread() {
  main_id = std::this_thread::get_id();
  main_marked = true;
}

bool on_main_thread() {
  if (main_marked) return std::this_thread::get_id() == main_id;
  return g_main_context_is_owner(g_main_context_default());
}

}  // namespace core
