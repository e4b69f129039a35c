// Child processes: posix_spawn with the program looked up in the child's own PATH, an argument
// vector (never a shell), an environment, a working directory, line readers on threads, a time-out
// that kills the whole process group, and detached starts for children meant to outlive us.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace core {

using Environment = std::map<std::string, std::string>;

// The panel process's own environment.
Environment current_environment();

struct ProcessRequest {
  std::string program;             // a bare name (looked up in env["PATH"]) or a path
  std::vector<std::string> args;   // without argv[0]
  Environment env = current_environment();
  std::optional<std::filesystem::path> cwd;
  std::optional<std::chrono::milliseconds> timeout;  // kill the process group when exceeded
  std::optional<std::string> stdin_data;             // written then closed; else /dev/null
  // Keep at most this many bytes of each output stream; the rest is still read (so the child
  // never blocks on a full pipe) and dropped. Lines handed to a LineFn are not affected.
  std::optional<std::size_t> capture_limit;
  // With a timeout: once the child itself has ended, wait at most this long for its output pipes
  // to close (something it started in the background may hold them for ever), then end the
  // process group and return what was read. Without it, the pipes are waited on until the timeout.
  std::optional<std::chrono::milliseconds> exit_grace;
};

// The child could not be started (program not found, not executable, working directory
// missing...). what() is the system's text, e.g. "No such file or directory (os error 2)", so
// callers put their own words in front of it.
struct SpawnError : std::runtime_error {
  SpawnError(int code, const std::string& text) : std::runtime_error(text), code(code) {}
  int code;  // the errno value
};

struct ProcessResult {
  int exit_code = -1;      // -1 when the child was ended by a signal
  int signal = 0;          // the signal that ended it, else 0
  bool timed_out = false;  // the time-out passed and the process group was killed
  std::string out;         // everything written to standard output (raw bytes), up to capture_limit
  std::string err;         // everything written to standard error (raw bytes), up to capture_limit

  bool success() const { return exit_code == 0 && !timed_out; }
};

// Where `name` would be started from with this environment: a name containing "/" is taken as
// the path itself; otherwise the first entry of env["PATH"] holding an executable regular file of
// that name (empty entries are skipped; without PATH the system's default search path is used).
std::optional<std::filesystem::path> find_program(const std::string& name, const Environment& env);

// Runs the child to its end and collects both streams. Throws SpawnError when it cannot start.
// On time-out the whole process group is killed; what was read so far is kept.
ProcessResult run_process(const ProcessRequest& proc);

// Called with each line (without its "\n" or "\r\n", invalid UTF-8 replaced by U+FFFD) as soon
// as it is complete; a last line without a newline is delivered at end of output.
using LineFn = std::function<void(const std::string& line, bool is_stderr)>;

// Like run_process, with one reader thread per stream that hands every line to `on_line` at
// once. Calls of `on_line` never overlap (they are made under one mutex, the same that guards
// the collected output); every reader has finished before this returns.
ProcessResult run_process_lines(const ProcessRequest& proc, const LineFn& on_line);

struct DetachOptions {
  std::optional<std::filesystem::path> stdout_file;  // appended to; else /dev/null
  std::optional<std::filesystem::path> stderr_file;  // appended to; else /dev/null
  // Called on the reaper thread once the child has ended and been reaped.
  std::function<void()> on_exit{};
  // When set, receives a pidfd of the child (-1 when the system gives none), opened before the
  // child can be reaped, so signals sent through it never reach a reused pid. The caller closes it.
  int* pidfd_out = nullptr;
};

// Starts a child that outlives the panel: its own session (so no signal of our terminal or
// process group reaches it), standard input from /dev/null, no inherited descriptors. A reaper
// thread waits for it, so it never stays a zombie. `proc.timeout` and `proc.stdin_data` are
// ignored. Returns the pid; throws SpawnError when it cannot start (also when an output file
// cannot be opened).
pid_t spawn_detached(const ProcessRequest& proc, const DetachOptions& options = {});

}  // namespace core
