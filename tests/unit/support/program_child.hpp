// The built program as a child process, started the way browser tests and scripts start it: its
// own process group, the test's environment with some variables replaced, standard output on a
// pipe. Whatever is left of the group is killed when the object goes, so a failing test never
// leaves processes behind. Also a client for its headless door.
#pragma once
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

class ProgramChild {
 public:
  using Clock = std::chrono::steady_clock;

  // `env_overrides` are "NAME=value" entries that replace the inherited ones.
  ProgramChild(const std::vector<std::string>& args, const std::vector<std::string>& env_overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string key = entry.substr(0, entry.find('='));
      bool overridden = false;
      for (const auto& o : env_overrides) overridden |= o.compare(0, key.size() + 1, key + "=") == 0;
      if (!overridden) env.push_back(entry);
    }
    env.insert(env.end(), env_overrides.begin(), env_overrides.end());

    std::vector<char*> argv{const_cast<char*>(TAVLIN_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // even a killed test run leaves nothing behind
      ::dup2(fds[1], STDOUT_FILENO);
      ::execve(TAVLIN_BIN, argv.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(fds[1]);
    out_ = fds[0];
  }

  ~ProgramChild() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  ProgramChild(const ProgramChild&) = delete;
  ProgramChild& operator=(const ProgramChild&) = delete;

  // The next line of standard output, or nothing at end of output or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Every remaining line of standard output, up to end of output.
  std::vector<std::string> read_lines() {
    std::vector<std::string> lines;
    while (auto line = read_line()) lines.push_back(*line);
    return lines;
  }

  // Waits for the child's exit; returns its exit status, or -1 when it did not end normally in time.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        ::kill(-pid_, SIGKILL);  // anything the child left in its group
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  void signal(int sig) { ::kill(pid_, sig); }

 private:
  bool fill(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// What the headless door announces once it serves: "TAVLIN_SERVE http://127.0.0.1:<port> <token>".
struct ReadyLine {
  int port = 0;
  std::string token;
};
inline std::optional<ReadyLine> parse_ready_line(const std::string& line) {
  ReadyLine ready;
  char token[64] = {0};
  if (std::sscanf(line.c_str(), "TAVLIN_SERVE http://127.0.0.1:%d %63s", &ready.port, token) != 2) return std::nullopt;
  ready.token = token;
  return ready;
}

// The program's headless door (`--serve`) with the token from its ready line.
class ServedProgram {
 public:
  explicit ServedProgram(const std::vector<std::string>& env_overrides) : child_({"--serve"}, env_overrides) {
    auto line = child_.read_line();
    if (!line) throw std::runtime_error("the headless door printed no ready line");
    auto ready = parse_ready_line(*line);
    if (!ready) throw std::runtime_error("unexpected ready line: " + *line);
    port_ = ready->port;
    token_ = ready->token;
  }

  // POST /__api/<command> with a JSON body.
  httplib::Result call(const std::string& command, const std::string& body = "{}") {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(20, 0);
    c.set_tcp_nodelay(true);
    return c.Post(("/__api/" + command).c_str(), {{"X-Tavlin-Token", token_}}, body, "application/json");
  }

 private:
  ProgramChild child_;
  int port_ = 0;
  std::string token_;
};

}  // namespace testing_support
