// Events from the backend to the page. Any thread may emit; each door that is open registers a
// sink that carries the event to its page (the window, the headless door's event stream, or the
// command-line door's standard output).
//
// Payloads are `ordered_json` so a record with a fixed key order reaches the page in that order; a
// plain `json` (or a string) still converts implicitly and keeps its own, sorted, order.
#pragma once
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace core {

using EventSink = std::function<void(const std::string& name, const nlohmann::ordered_json& payload)>;

// Returns an id for remove_event_sink.
int add_event_sink(EventSink sink);
void remove_event_sink(int id);

// Delivers the event to every sink, in registration order, on the calling thread.
void emit(const std::string& name, const nlohmann::ordered_json& payload);

}  // namespace core
