// Events the backend emits while a test runs, recorded from a sink of their own.
#pragma once
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/events.hpp"

namespace hermes_testing {

class EventRecorder {
 public:
  explicit EventRecorder(std::string prefix) : prefix_(std::move(prefix)) {
    id_ = core::add_event_sink([this](const std::string& name, const nlohmann::ordered_json& payload) {
      if (!name.starts_with(prefix_)) return;
      std::lock_guard lock(mu_);
      events_.push_back(nlohmann::json{{"event", name}, {"payload", nlohmann::json::parse(payload.dump())}});
    });
  }
  ~EventRecorder() { core::remove_event_sink(id_); }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  // {"event": name, "payload": ...} in the order emitted; forgets them.
  std::vector<nlohmann::json> take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  std::string prefix_;
  int id_ = 0;
  std::mutex mu_;
  std::vector<nlohmann::json> events_;
};

}  // namespace hermes_testing
