/*
 * Starts child processes with posix_spawn, either run to completion with their output collected or
 * detached with output going to files. Both ways set up the child's streams as file actions and go
 * through spawn_with. A collected run uses one thread per output pipe, plus one for stdin when
 * there is input, while the calling thread waits for the child; the readers share a Collector, and
 * an eventfd tells the threads to stop. The child is reaped and the threads are joined before the
 * result is returned. A detached child is reaped by a background thread of its own.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>

#include "core/fs.hpp"
#include "core/utf8.hpp"

extern char** environ;

namespace core {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Environment current_environment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    // Entries without a name are skipped. Only the first '=' splits, so "A=b=c" gives A the value
    // "b=c".
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return env;
}

std::optional<fs::path> find_program(const std::string& name, const Environment& env) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is not searched for or checked here; if it cannot be run, posix_spawn
  // reports that.
  if (name.find('/') != std::string::npos) return fs::path(name);
  std::string search;
  if (auto it = env.find("PATH"); it != env.end()) {
    search = it->second;
  } else {
    size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n > 0) {
      search.resize(n);
      ::confstr(_CS_PATH, search.data(), n);
      // confstr counts the terminating NUL, which must not become part of the last directory.
      search.resize(n - 1);
    } else {
      search = "/bin:/usr/bin";
    }
  }
  size_t start = 0;
  // `<=` lets the last entry, and an empty PATH, pass through the loop once. "/a::/b" tries /a and
  // /b; the empty entry is skipped rather than taken as the current directory.
  while (start <= search.size()) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string dir = search.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

namespace {

[[noreturn]] void throw_spawn(int code) {
  throw SpawnError(code, error_text(std::error_code(code, std::generic_category())));
}

// Moves a new descriptor above the standard three, so that the child's dup2 onto 0..2 can never
// overwrite a descriptor another action still needs (only matters when ours are closed).
int above_std(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// Sole owner of a descriptor, closed on destruction; -1 means none. Copying is disabled because
// two owners would close the same number twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd r, w;
};

void make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_spawn(errno);
  p.r.fd = above_std(fds[0]);
  p.w.fd = above_std(fds[1]);
  // Checked only after both ends are stored in `p`, so that the end that did succeed is closed by
  // its owner when this throws.
  if (p.r.fd < 0 || p.w.fd < 0) throw_spawn(EMFILE);
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

// Resolves the program in the child's PATH and starts it with the prepared stream actions.
// `session` puts the child in a new session, otherwise in a new process group of its own.
pid_t spawn_with(const ProcessRequest& proc, FileActions& fa, bool session) {
  auto program = find_program(proc.program, proc.env);
  if (!program) throw_spawn(ENOENT);

  // Actions run in the order added, so this follows the caller's stream setup, and closing
  // everything from 3 up comes last, once the pipe ends have been copied onto 0 to 2. The program
  // is executed after the directory change, so a relative name such as "./tool" is looked up in
  // `cwd`.
  if (proc.cwd) ::posix_spawn_file_actions_addchdir_np(fa.get(), proc.cwd->c_str());
  ::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);

  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  // Blocked and ignored signals would otherwise be inherited across exec; the child starts with an
  // empty mask and default handling whatever the calling thread has set.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (session) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    // Group 0 means a new group whose id is the child's pid, which is what lets run_impl kill the
    // child and its descendants in that group with kill(-pid).
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&attr, 0);
  }
  ::posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);

  std::string argv0 = proc.program;
  std::vector<char*> argv;
  argv.push_back(argv0.data());
  // posix_spawn wants mutable char pointers, so the strings are copied; the copies must stay
  // unchanged until the call returns, since `argv` points into them.
  std::vector<std::string> args = proc.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  env_strings.reserve(proc.env.size());
  for (const auto& [k, v] : proc.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), fa.get(), &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error code itself and does not report through errno.
  if (rc != 0) throw_spawn(rc);
  return pid;
}

// Reaps the child and returns the raw wait status, or -1 when waitpid fails; run_impl then leaves
// both exit code and signal unset.
int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Waits for the child to end until `deadline`; returns false when the deadline passed first.
bool wait_exit(pid_t pid, int pidfd, std::optional<Clock::time_point> deadline) {
  if (!deadline) return true;  // the caller's waitpid blocks
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) {
      // One last look: the child may have ended right at the deadline.
      if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
      }
      siginfo_t info{};
      // WNOWAIT leaves the child to be reaped by wait_status, which still needs its status. With
      // WNOHANG the call also succeeds when nothing has ended, so si_pid, zeroed beforehand, has
      // to be compared.
      return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      // The cast to milliseconds rounds down, so 1 is added to avoid waking just short of the
      // deadline. The cap of 60,000 keeps the value within int; longer waits go round the loop
      // again.
      int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return true;  // cannot wait this way; let waitpid block
    } else {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// The output of one run, shared by the reader threads.
struct Collector {
  std::mutex m;
  std::condition_variable cv;
  std::string out, err;
  std::string pending[2];
  int open_readers = 0;
  const LineFn* on_line = nullptr;
  std::optional<size_t> capture_limit;
  std::exception_ptr failure;

  // Called with `m` held, so callbacks for the two streams never overlap. The first exception is
  // kept for run_impl to rethrow and ends delivery, but the readers go on draining, so the child
  // does not block on a full pipe.
  void deliver(bool is_err, std::string line) {
    if (!on_line || failure) return;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    try {
      (*on_line)(utf8_lossy(line), is_err);
    } catch (...) {
      failure = std::current_exception();
    }
  }

  void add(bool is_err, const char* data, size_t n) {
    std::lock_guard lock(m);
    std::string& kept = is_err ? err : out;
    size_t room = n;
    // With a limit of 10 and 8 bytes kept, a chunk of 5 adds only 2. The limit applies to each
    // stream separately and does not shorten what the line callback gets.
    if (capture_limit) room = kept.size() < *capture_limit ? std::min(n, *capture_limit - kept.size()) : 0;
    kept.append(data, room);
    if (!on_line) return;
    std::string& buf = pending[is_err ? 1 : 0];
    // A line may span chunks: "a\nb" delivers "a" and holds "b", and a following "c\n" then
    // delivers "bc".
    buf.append(data, n);
    size_t start = 0;
    for (size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
      deliver(is_err, buf.substr(start, nl - start));
    }
    buf.erase(0, start);
  }

  void finish(bool is_err) {
    std::lock_guard lock(m);
    std::string& buf = pending[is_err ? 1 : 0];
    // Last output without a line break is still delivered as a line.
    if (on_line && !buf.empty()) deliver(is_err, std::move(buf));
    buf.clear();
    --open_readers;
    cv.notify_all();
  }
};

void read_stream(int fd, int stop_fd, bool is_err, Collector& c) {
  char buf[65536];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The pipe is looked at before the stop signal, so output already waiting in it is read before
    // the reader leaves. A hang-up also leads to a read, whose result of 0 marks the end.
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      if (got == 0) break;
      c.add(is_err, buf, static_cast<size_t>(got));
      continue;
    }
    if (p[1].revents) break;
  }
  c.finish(is_err);
}

// Runs on its own thread because a child may fill its output pipes before it has read all its
// input; writing from the waiting thread could then block both sides. Takes ownership of `fd`, and
// closing it is what gives the child end of file.
void write_stdin(int fd, int stop_fd, const std::string& data) {
  // A child that stops reading early must not end the panel with SIGPIPE.
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t off = 0;
  while (off < data.size()) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) break;
    if (p[0].revents & (POLLERR | POLLHUP) && !(p[0].revents & POLLOUT)) break;
    ssize_t put = ::write(fd, data.data() + off, data.size() - off);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == EPIPE) {
        // The failed write left a SIGPIPE pending on this thread, where it is blocked; it is taken
        // off here without waiting.
        timespec zero{0, 0};
        ::sigtimedwait(&pipe_set, nullptr, &zero);
      }
      break;
    }
    off += static_cast<size_t>(put);
  }
  ::close(fd);
}

// How long the readers may still drain a killed group before they are told to stop.
constexpr auto kDrainGrace = std::chrono::milliseconds(500);

ProcessResult run_impl(const ProcessRequest& proc, const LineFn* on_line) {
  Pipe in, out, err;
  make_pipe(out);
  make_pipe(err);
  if (proc.stdin_data) make_pipe(in);

  FileActions fa;
  if (proc.stdin_data) {
    ::posix_spawn_file_actions_adddup2(fa.get(), in.r.fd, 0);
  } else {
    ::posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(fa.get(), out.w.fd, 1);
  ::posix_spawn_file_actions_adddup2(fa.get(), err.w.fd, 2);

  pid_t pid = spawn_with(proc, fa, false);
  // The parent must drop its copies of the child's ends: while it held a write end, the readers
  // would never see end of file.
  in.r.reset();
  out.w.reset();
  err.w.reset();

  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  auto stop_all = [&] {
    uint64_t one = 1;
    if (stop.fd >= 0) (void)!::write(stop.fd, &one, sizeof one);
  };
  auto kill_group = [&] { ::kill(-pid, SIGKILL); };

  Collector c;
  c.on_line = on_line;
  c.capture_limit = proc.capture_limit;
  // Set before the threads start; if each reader counted itself in, the wait below could see zero
  // before either had begun.
  c.open_readers = 2;
  std::vector<std::thread> threads;
  try {
    threads.emplace_back(read_stream, out.r.fd, stop.fd, false, std::ref(c));
    threads.emplace_back(read_stream, err.r.fd, stop.fd, true, std::ref(c));
    if (proc.stdin_data) {
      int wfd = in.w.fd;
      in.w.fd = -1;  // the writer closes it
      threads.emplace_back(write_stdin, wfd, stop.fd, std::cref(*proc.stdin_data));
    }
  } catch (...) {
    // A thread could not be started: the child is killed and reaped and the running threads are
    // joined before the locals they refer to go away.
    kill_group();
    stop_all();
    for (auto& t : threads) t.join();
    wait_status(pid);
    throw;
  }

  ProcessResult result;
  std::optional<Clock::time_point> deadline;
  if (proc.timeout) deadline = Clock::now() + *proc.timeout;

  if (!wait_exit(pid, pidfd.fd, deadline)) {
    result.timed_out = true;
    // Must come before wait_status, which has no time limit and would otherwise block on a child
    // that is still running.
    kill_group();
  }
  int status = wait_status(pid);

  {
    std::unique_lock lock(c.m);
    auto readers_done = [&] { return c.open_readers == 0; };
    if (result.timed_out) {
      c.cv.wait_for(lock, kDrainGrace, readers_done);
    } else if (deadline) {
      // Something the child left behind may still hold the pipes open.
      const auto grace_end = proc.exit_grace ? std::min(*deadline, Clock::now() + *proc.exit_grace) : *deadline;
      if (grace_end < *deadline) {
        // The child has ended: what it wrote is taken once the pipes are drained, without
        // waiting for whatever it left behind to close them; that is ended with the group.
        if (!c.cv.wait_until(lock, grace_end, readers_done)) {
          lock.unlock();
          kill_group();
          lock.lock();
          c.cv.wait_for(lock, kDrainGrace, readers_done);
        }
      } else if (!c.cv.wait_until(lock, *deadline, readers_done)) {
        // The child's status was taken earlier, so a timed-out result can still carry an exit code
        // here.
        result.timed_out = true;
        lock.unlock();
        kill_group();
        lock.lock();
        c.cv.wait_for(lock, kDrainGrace, readers_done);
      }
    } else {
      c.cv.wait(lock, readers_done);
    }
  }
  // Releases threads whose pipe is still held open by another process; without it the joins might
  // not return. The collected output is read without the lock only after them.
  stop_all();
  for (auto& t : threads) t.join();

  if (status != -1 && WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (status != -1 && WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = std::move(c.out);
  result.err = std::move(c.err);
  if (c.failure) std::rethrow_exception(c.failure);
  return result;
}

int open_output(const std::optional<fs::path>& file) {
  // Appending keeps earlier content, and lets both streams name the same file without overwriting
  // each other.
  int fd = file ? ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)
                : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw_spawn(errno);
  return above_std(fd);
}

}  // namespace

ProcessResult run_process(const ProcessRequest& proc) { return run_impl(proc, nullptr); }

ProcessResult run_process_lines(const ProcessRequest& proc, const LineFn& on_line) {
  return run_impl(proc, on_line ? &on_line : nullptr);
}

pid_t spawn_detached(const ProcessRequest& proc, const DetachOptions& options) {
  Fd out(open_output(options.stdout_file));
  Fd err(open_output(options.stderr_file));
  FileActions fa;
  ::posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(fa.get(), out.fd, 1);
  ::posix_spawn_file_actions_adddup2(fa.get(), err.fd, 2);
  pid_t pid = spawn_with(proc, fa, true);
  // Opened before the reaping thread starts: until the child is reaped its pid cannot be reused,
  // so the descriptor refers to this child. It holds -1 when opening fails.
  if (options.pidfd_out) {
    *options.pidfd_out = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (*options.pidfd_out >= 0) ::fcntl(*options.pidfd_out, F_SETFD, FD_CLOEXEC);
  }
  // Waiting here keeps the ended child from staying a zombie. `on_exit` is copied because
  // `options` may be gone by then, and it runs on this background thread.
  std::thread([pid, on_exit = options.on_exit] {
    wait_status(pid);
    if (on_exit) on_exit();
  }).detach();
  return pid;
}

}  // namespace core
