// The command model shared by the dispatcher, the doors and every command module.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <functional>

#include <nlohmann/json.hpp>

namespace dispatch {

// Sync runs on the main loop; Async on a worker of the fixed pool; Dedicated on a thread of its own,
// for a command that waits on a child with no time limit (an install, a login waiting for a scan),
// so that however many of them wait, the pool stays free for every other command.
enum class Kind { Sync, Async, Dedicated };

// Every argument of every command is one of these; `App` is the application handle, which the
// dispatcher supplies itself and the page never sends.
enum class ArgType { Text, OptText, Bool, OptBool, OptU32, OptU64, U16, Json, OptJson, TextList, App };

struct Param {
  std::string_view key;  // empty for App
  ArgType type;
};

struct CommandDef {
  std::string_view name;
  Kind kind;
  int subsystem;
  std::vector<Param> params;
};

// The fixed table of every command the page may call.
const std::vector<CommandDef>& command_table();
const CommandDef* find_command(std::string_view name);

// What a command that starts background work keeps to reach the page later.
struct AppHandle {
  void emit(const std::string& event, const nlohmann::ordered_json& payload) const;
};

// A command's failure: the one text the page shows. Throw it from a handler.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The converted arguments of one call, looked up by the argument key of the table.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, bool, std::uint64_t, nlohmann::json,
                             std::vector<std::string>, AppHandle>;

  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  std::uint16_t u16(std::string_view key) const;
  const nlohmann::json& value(std::string_view key) const;
  std::optional<nlohmann::json> opt_value(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  AppHandle app() const { return {}; }

  void set(std::string_view key, Value v) { values_.emplace_back(key, std::move(v)); }

 private:
  const Value& get(std::string_view key) const;
  std::vector<std::pair<std::string_view, Value>> values_;
};

// A handler returns its result (null for "nothing") or throws CommandError. Results keep their
// key order (typed records list their keys in a fixed order); a plain `json` converts implicitly.
using Handler = std::function<nlohmann::ordered_json(const Args&)>;

// One request as a door hands it over: the argument payload is a JSON value, or a raw byte
// payload that no command accepts.
struct Payload {
  bool bytes = false;
  nlohmann::json value = nlohmann::json::object();
};

struct Reply {
  bool ok = false;
  nlohmann::ordered_json value;  // the result when ok
  std::string error;     // the failure text otherwise
};
using ReplyFn = std::function<void(Reply)>;

}  // namespace dispatch
