// Events from the backend to the page. Any thread may emit; each door that is open registers a
// sink that carries the event to its page (the window, the headless door's event stream, or the
// command-line door's standard output).
#pragma once
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace core {

using EventSink = std::function<void(const std::string& name, const nlohmann::json& payload)>;

// Returns an id for remove_event_sink.
int add_event_sink(EventSink sink);
void remove_event_sink(int id);

// Delivers the event to every sink, in registration order, on the calling thread.
void emit(const std::string& name, const nlohmann::json& payload);

}  // namespace core
