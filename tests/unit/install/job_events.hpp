// Records the install jobs' events (upgrade-log, upgrade-progress, upgrade-done, upgrade-error) as
// the page would see them, from whichever thread sends them, and waits for a job's final event.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/events.hpp"

namespace install_testing {

class JobEvents {
 public:
  JobEvents() : s_(std::make_shared<State>()) {
    // The sink may still be called once it has been removed (emit calls a copy of the list), so
    // it keeps the record alive itself.
    id_ = core::add_event_sink([s = s_](const std::string& name, const ordered_json& payload) {
      if (name.rfind("upgrade-", 0) != 0) return;
      std::lock_guard lock(s->mu);
      s->events.emplace_back(name, json::parse(payload.dump()));
      if (s->on_event) s->on_event(name, s->events.back().second);
      s->cv.notify_all();
    });
  }
  ~JobEvents() { core::remove_event_sink(id_); }
  JobEvents(const JobEvents&) = delete;
  JobEvents& operator=(const JobEvents&) = delete;

  // Called for every event as it is recorded, on the sending thread (set before the job starts).
  void on_event(std::function<void(const std::string&, const json&)> fn) {
    std::lock_guard lock(s_->mu);
    s_->on_event = std::move(fn);
  }

  // Forgets what was recorded so far (between the cases of one test).
  void clear() {
    std::lock_guard lock(s_->mu);
    s_->events.clear();
  }

  std::vector<std::pair<std::string, json>> all() const {
    std::lock_guard lock(s_->mu);
    return s_->events;
  }
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : all()) {
      if (name == "upgrade-log") out.push_back(payload.get<std::string>());
    }
    return out;
  }
  std::vector<int> progress() const {
    std::vector<int> out;
    for (const auto& [name, payload] : all()) {
      if (name == "upgrade-progress") out.push_back(payload.get<int>());
    }
    return out;
  }
  // The number of final events so far.
  int finals() const {
    int n = 0;
    for (const auto& [name, payload] : all()) n += name == "upgrade-done" || name == "upgrade-error";
    return n;
  }
  // Waits for the first final event: {"upgrade-done" or "upgrade-error", its text}.
  std::pair<std::string, std::string> wait_final(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(s_->mu);
    std::optional<std::pair<std::string, std::string>> found;
    s_->cv.wait_for(lock, limit, [&] {
      for (const auto& [name, payload] : s_->events) {
        if (name == "upgrade-done" || name == "upgrade-error") {
          found.emplace(name, payload.get<std::string>());
          return true;
        }
      }
      return false;
    });
    if (!found) ADD_FAILURE() << "no final event within " << limit.count() << " s";
    return found.value_or(std::pair<std::string, std::string>{});
  }
  // Whether a log line contains `needle`.
  bool logged(std::string_view needle) const {
    for (const auto& l : logs()) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, json>> events;
    std::function<void(const std::string&, const json&)> on_event;
  };
  std::shared_ptr<State> s_;
  int id_ = 0;
};

}  // namespace install_testing
