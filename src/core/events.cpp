#include "core/events.hpp"

namespace core {
namespace {
std::mutex sinks_mu;
std::vector<std::pair<int, EventSink>> sinks;
int next_id = 1;
}  // namespace

int add_event_sink(EventSink sink) {
  std::lock_guard lock(sinks_mu);
  int id = next_id++;
  sinks.emplace_back(id, std::move(sink));
  return id;
}

void remove_event_sink(int id) {
  std::lock_guard lock(sinks_mu);
  std::erase_if(sinks, [id](const auto& s) { return s.first == id; });
}

void emit(const std::string& name, const ordered_json& payload) {
  std::vector<EventSink> copy;
  {
    std::lock_guard lock(sinks_mu);
    for (auto& s : sinks) copy.push_back(s.second);
  }
  for (auto& sink : copy) sink(name, payload);
}

}  // namespace core
