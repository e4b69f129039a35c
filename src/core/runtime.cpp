#include "core/runtime.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace core {
namespace {

// A pool that keeps `core` threads and grows, up to `max` threads, whenever a task arrives and
// every thread is busy; a thread beyond the core ends after a spell of idleness. A task that waits
// on a child, the network or another program therefore never keeps a quick one waiting behind it.
class Pool {
 public:
  Pool(unsigned core, unsigned max) : core_(core), max_(std::max(core, max)) {
    std::lock_guard lock(mu_);
    for (unsigned i = 0; i < core_; ++i) start_thread_locked();
  }
  void submit(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
      if (idle_ < queue_.size() && threads_ < max_) start_thread_locked();
    }
    cv_.notify_one();
  }

 private:
  void start_thread_locked() {
    ++threads_;
    std::thread([this] { loop(); }).detach();
  }
  void loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        ++idle_;
        for (;;) {
          if (!queue_.empty()) break;
          if (cv_.wait_for(lock, kIdleEnd) == std::cv_status::timeout && queue_.empty() &&
              threads_ > core_) {
            --idle_;
            --threads_;
            return;
          }
        }
        --idle_;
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
  static constexpr auto kIdleEnd = std::chrono::seconds(30);
  const unsigned core_;
  const unsigned max_;
  unsigned threads_ = 0;
  std::size_t idle_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// Pools live for the whole process and are never destroyed (their threads are detached).
Pool& worker_pool() {
  static Pool* pool = new Pool(std::max(4u, std::thread::hardware_concurrency()), kMaxWorkerThreads);
  return *pool;
}
Pool& blocking_pool() {
  static Pool* pool = new Pool(4, 4);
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
