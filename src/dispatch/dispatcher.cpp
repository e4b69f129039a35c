/*
 * Turns a command name and its JSON payload into typed arguments, runs the command's handler and
 * sends one reply. dispatch finds the table row, handler_for picks the handler, and
 * dispatch_command chooses the thread from the row's kind. On that thread run_command checks the
 * nesting, converts the arguments, calls the handler and turns exceptions into error text. A
 * handler must be registered before its command is dispatched, and the map that holds the handlers
 * is shared between threads under one mutex.
 */
#include "dispatch/dispatcher.hpp"

#include <thread>
#include <unordered_map>
#include <vector>

#include "core/events.hpp"
#include "core/runtime.hpp"

namespace dispatch {
namespace {

std::mutex handlers_mu;
// Callers must hold handlers_mu. The map is never freed, so threads still running at exit can look
// into it. Its keys are views and own no text.
std::unordered_map<std::string_view, Handler>& handlers() {
  static auto* map = new std::unordered_map<std::string_view, Handler>();
  return *map;
}

// Returns a copy, so the lock is released before the handler runs and a handler can itself call
// dispatch without deadlocking.
Handler handler_for(const CommandDef& def) {
  std::lock_guard lock(handlers_mu);
  auto it = handlers().find(def.name);
  if (it != handlers().end()) return it->second;
  // The subsystem that owns this command is not part of this build yet.
  return [name = std::string(def.name)](const Args&) -> ordered_json {
    throw CommandError("未实现的命令: " + name);
  };
}

// One-line descriptions in the manner of a typed JSON reader: what it found, what it expected.
std::string found_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unknown value";
  }
}

std::string type_error(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found_text(v), expected);
}

// For a u16, 80 is returned, 70000 and -1 fail as an invalid value, and the string "80" or the
// number 80.5 fails as an invalid type.
std::uint64_t unsigned_in_range(const json& v, std::uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    std::uint64_t n = v.get<std::uint64_t>();
    if (n <= max) return n;
    throw CommandError(fmt::format("invalid value: {}, expected {}", found_text(v), expected));
  }
  if (v.is_number_integer()) {  // only negative numbers are stored signed
    throw CommandError(fmt::format("invalid value: {}, expected {}", found_text(v), expected));
  }
  throw CommandError(type_error(v, expected));
}

Args::Value convert_value(ArgType type, const json& v) {
  switch (type) {
    case ArgType::Text:
    case ArgType::OptText:
      if (!v.is_string()) throw CommandError(type_error(v, "a string"));
      return v.get<std::string>();
    case ArgType::Bool:
    case ArgType::OptBool:
      if (!v.is_boolean()) throw CommandError(type_error(v, "a boolean"));
      return v.get<bool>();
    case ArgType::OptU32: return unsigned_in_range(v, 0xFFFFFFFFull, "u32");
    case ArgType::OptU64: return unsigned_in_range(v, ~0ull, "u64");
    case ArgType::U16: return unsigned_in_range(v, 0xFFFFull, "u16");
    case ArgType::Json:
    // A null sent for a required Json parameter passes through as JSON null; for OptJson
    // convert_args has already stored the empty value.
    case ArgType::OptJson: return v;
    case ArgType::TextList: {
      if (!v.is_array()) throw CommandError(type_error(v, "a sequence"));
      std::vector<std::string> out;
      for (const auto& e : v) {
        if (!e.is_string()) throw CommandError(type_error(e, "a string"));
        out.push_back(e.get<std::string>());
      }
      return out;
    }
    case ArgType::App: return AppHandle{};
  }
  return std::monostate{};
}

bool is_optional(ArgType t) {
  return t == ArgType::OptText || t == ArgType::OptBool || t == ArgType::OptU32 ||
         t == ArgType::OptU64 || t == ArgType::OptJson;
}

ordered_json run_handler(const CommandDef& def, const Payload& payload, const Handler& handler) {
  Args args = convert_args(def, payload);
  return handler(args);
}

// True when `value` nests arrays or objects deeper than `limit` levels. Walked with a stack of
// its own, so a hostile argument cannot exhaust the thread's stack here.
bool nested_deeper_than(const json& value, std::size_t limit) {
  std::vector<std::pair<const json*, std::size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (!node->is_structured()) continue;
    // Depth counts the enclosing containers. With a limit of 1, [1] passes, but in [[1]] the inner
    // array has depth 1, and 1 + 1 > 1.
    if (depth + 1 > limit) return true;
    for (const json& child : *node) todo.emplace_back(&child, depth + 1);
  }
  return false;
}

Reply run_command(const CommandDef& def, const Payload& payload, const Handler& handler) {
  Reply r;
  // No real argument comes near this depth; a deeper one would only be written back out as a
  // file of runaway indentation that later reads stall on.
  if (nested_deeper_than(payload.value, kMaxArgumentDepth)) {
    r.error = kTooDeepText;
    return r;
  }
  // The text of a CommandError goes to the page as it is. Other exceptions, such as the
  // std::logic_error from Args::get or a std::bad_variant_access from a wrong accessor, become the
  // general text.
  try {
    r.value = run_handler(def, payload, handler);
    r.ok = true;
  } catch (const CommandError& e) {
    r.error = e.what();
  } catch (...) {
    // A fault inside a handler: the page still gets exactly one reply, without internals.
    r.error = "内部错误";
  }
  return r;
}

}  // namespace

// Parameters are checked in row order and the first failure ends the conversion. Payload keys that
// the row does not list are ignored.
Args convert_args(const CommandDef& def, const Payload& payload) {
  Args args;
  for (const Param& p : def.params) {
    if (p.type == ArgType::App) {
      args.set(p.key, AppHandle{});
      continue;
    }
    // Always throws, so found is not null once the missing-key check below has passed.
    auto fail = [&](const std::string& detail) {
      throw CommandError(fmt::format("invalid args `{}` for command `{}`: {}", p.key, def.name, detail));
    };
    // Tested inside the loop and after the App case, so a command without page-supplied parameters
    // accepts a bytes payload.
    if (payload.bytes) {
      fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                       def.name, p.key));
    }
    const json* found = nullptr;
    if (payload.value.is_object()) {
      auto it = payload.value.find(std::string(p.key));
      if (it != payload.value.end()) found = &*it;
    }
    // An optional key sent as null counts as absent, while a required one goes on to
    // convert_value.
    if (found == nullptr || (found->is_null() && is_optional(p.type))) {
      if (is_optional(p.type)) {
        args.set(p.key, std::monostate{});
        continue;
      }
      fail(fmt::format("command {} missing required key {}", def.name, p.key));
    }
    try {
      args.set(p.key, convert_value(p.type, *found));
    } catch (const CommandError& e) {
      fail(e.what());
    }
  }
  return args;
}

void register_handler(std::string_view name, Handler handler) {
  const CommandDef* def = find_command(name);
  if (!def) throw std::logic_error("register_handler: unknown command " + std::string(name));
  std::lock_guard lock(handlers_mu);
  // Keyed by the row's name, not the caller's, whose text may be gone later. Registering again
  // replaces the handler; calls already dispatched keep their copy.
  handlers()[def->name] = std::move(handler);
}

std::string unknown_command_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

void dispatch_command(const CommandDef& def, Handler handler, Payload payload, ReplyFn reply) {
  if (def.kind == Kind::Sync) {
    reply(run_command(def, payload, handler));
    return;
  }
  // The task owns the payload, handler and reply because the caller's frame may be gone when it
  // runs; only def is borrowed.
  auto run = [&def, payload = std::move(payload), handler = std::move(handler),
              reply = std::move(reply)]() mutable { reply(run_command(def, payload, handler)); };
  if (def.kind == Kind::Dedicated)
    std::thread(std::move(run)).detach();
  else
    core::spawn_task(std::move(run));
}

bool dispatch(std::string_view name, Payload payload, ReplyFn reply) {
  const CommandDef* def = find_command(name);
  if (!def) return false;
  dispatch_command(*def, handler_for(*def), std::move(payload), std::move(reply));
  return true;
}

// ---- Args ------------------------------------------------------------------------------------

const Args::Value& Args::get(std::string_view key) const {
  // convert_args stores an entry for each parameter, absent optionals included, so a miss means
  // the handler asked for a key its row lacks.
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  throw std::logic_error("command argument not in the table: " + std::string(key));
}

const std::string& Args::text(std::string_view key) const { return std::get<std::string>(get(key)); }

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const Value& v = get(key);
  // The empty value and any other stored type both read as nullopt, so using this on a non-text
  // parameter looks like an absent argument.
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

bool Args::boolean(std::string_view key) const { return std::get<bool>(get(key)); }

std::optional<bool> Args::opt_bool(std::string_view key) const {
  const Value& v = get(key);
  if (auto* b = std::get_if<bool>(&v)) return *b;
  return std::nullopt;
}

std::optional<std::uint32_t> Args::opt_u32(std::string_view key) const {
  const Value& v = get(key);
  // Loses nothing for an OptU32 parameter, which conversion limits to 0xFFFFFFFF.
  if (auto* n = std::get_if<std::uint64_t>(&v)) return static_cast<std::uint32_t>(*n);
  return std::nullopt;
}

std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
  const Value& v = get(key);
  if (auto* n = std::get_if<std::uint64_t>(&v)) return *n;
  return std::nullopt;
}

std::uint16_t Args::u16(std::string_view key) const {
  return static_cast<std::uint16_t>(std::get<std::uint64_t>(get(key)));
}

// The reference points into the arguments that run_handler destroys when the handler returns; work
// that outlives the handler needs a copy.
const json& Args::value(std::string_view key) const { return std::get<json>(get(key)); }

std::optional<json> Args::opt_value(std::string_view key) const {
  const Value& v = get(key);
  if (auto* j = std::get_if<json>(&v)) return *j;
  return std::nullopt;
}

const std::vector<std::string>& Args::texts(std::string_view key) const {
  return std::get<std::vector<std::string>>(get(key));
}

void AppHandle::emit(const std::string& event, const ordered_json& payload) const { core::emit(event, payload); }

}  // namespace dispatch
