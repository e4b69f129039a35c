#include "core/events.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace core {
namespace {

struct Entry {
  int id;
  EventSink fn;
  int in_flight = 0;  // calls under way on any thread
};

std::mutex sinks_mu;
std::condition_variable sinks_cv;
std::vector<std::shared_ptr<Entry>> sinks;
int next_id = 1;

// The sinks this thread is calling right now (a sink may emit, or remove itself, from inside).
thread_local std::vector<const Entry*> active_here;

// Ends one call of a sink, also when the sink throws.
struct CallGuard {
  Entry* entry;
  ~CallGuard() {
    active_here.erase(std::find(active_here.begin(), active_here.end(), entry));
    {
      std::lock_guard lock(sinks_mu);
      --entry->in_flight;
    }
    sinks_cv.notify_all();
  }
};

}  // namespace

int add_event_sink(EventSink sink) {
  std::lock_guard lock(sinks_mu);
  int id = next_id++;
  sinks.push_back(std::make_shared<Entry>(Entry{id, std::move(sink)}));
  return id;
}

// Once this returns, the sink is not running on any other thread and will not be called again, so
// its owner may go away. A sink that removes itself from inside its own call does not wait for that
// call.
void remove_event_sink(int id) {
  std::unique_lock lock(sinks_mu);
  auto it = std::find_if(sinks.begin(), sinks.end(), [id](const auto& e) { return e->id == id; });
  if (it == sinks.end()) return;
  std::shared_ptr<Entry> entry = *it;
  sinks.erase(it);
  const auto own = std::count(active_here.begin(), active_here.end(), entry.get());
  sinks_cv.wait(lock, [&] { return entry->in_flight <= own; });
}

void emit(const std::string& name, const ordered_json& payload) {
  std::vector<std::shared_ptr<Entry>> copy;
  {
    std::lock_guard lock(sinks_mu);
    copy = sinks;
  }
  for (auto& entry : copy) {
    {
      std::lock_guard lock(sinks_mu);
      // Removed since the copy was taken: its owner may already be gone.
      if (std::find(sinks.begin(), sinks.end(), entry) == sinks.end()) continue;
      ++entry->in_flight;
    }
    active_here.push_back(entry.get());
    CallGuard guard{entry.get()};
    entry->fn(name, payload);
  }
}

}  // namespace core
