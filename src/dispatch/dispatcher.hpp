// The single entry for the page's commands. Call `dispatch` on the main thread: synchronous
// commands run there at once, asynchronous ones as detached tasks on the worker pool, whose reply
// arrives on a worker thread (the door marshals it where it needs it).
#pragma once
#include <cstddef>
#include <string_view>

#include "dispatch/command.hpp"

namespace dispatch {

// Installs the handler of a table command. Later subsystems call this from their registration
// function; a name outside the table is a programming error and throws std::logic_error.
void register_handler(std::string_view name, Handler handler);

// Returns false when the name is not in the table (the caller then replies with
// unknown_command_text); otherwise the reply is, or will be, sent exactly once.
bool dispatch(std::string_view name, Payload payload, ReplyFn reply);

// Runs one command of the given row with the given handler, by the row's execution kind. The
// def must outlive an asynchronous call.
void dispatch_command(const CommandDef& def, Handler handler, Payload payload, ReplyFn reply);

// "Command <name> not found"
std::string unknown_command_text(std::string_view name);

// Arguments nested deeper than this many levels of arrays and objects are refused with
// kTooDeepText before any handler runs.
inline constexpr std::size_t kMaxArgumentDepth = 256;
inline constexpr const char* kTooDeepText = "命令参数嵌套层级过深";

// Converts the payload for one command; throws CommandError with the argument failure text.
Args convert_args(const CommandDef& def, const Payload& payload);

}  // namespace dispatch
