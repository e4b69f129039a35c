// Processes, ports and system facts through the dispatcher, against the real ps and lsof: the
// filter in any letter case with the one-match case found, the unfiltered 80-line cut and the
// uncut empty filter; listeners of our own (one owner, two owners sharing a socket, loopback,
// all addresses, another address); and the six lines of the system information.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "tests/unit/assistant/assistant_env.hpp"

// Each test sends a command name and json arguments through text_of and compares the returned text
// with facts the test arranged itself. Children starts or adopts processes and listener opens
// ports, so the expected process ids and port numbers are known exactly. Children must stay in
// scope until the last query, because its destructor ends the processes being looked for.
// posix_spawn hands the variable declared here to the started programs as their environment.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using assistant_testing::AssistantTest;
using testing::HasSubstr;
using testing::StartsWith;

// Children started for a test, killed and reaped when it ends.
class Children {
 public:
  // Also runs when a failed ASSERT leaves the test early. SIGKILL cannot be caught, so the
  // blocking wait ends, and reaping keeps zombies out of later process lists.
  ~Children() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t start(const fs::path& program, std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    // args is this call's own copy, so the pointers stay valid until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    pids_.push_back(pid);
    return pid;
  }
  void adopt(pid_t pid) { pids_.push_back(pid); }

 private:
  std::vector<pid_t> pids_;
};

class AssistantSystem : public AssistantTest {
 protected:
  // No filter leaves the key out, while an empty string sends it empty; only the first has its
  // list cut.
  std::string processes(std::optional<std::string> filter) {
    json args = json::object();
    if (filter) args["filter"] = *filter;
    return text_of("assistant_list_processes", args);
  }
  // A copy of sleep under a name no other process has.
  fs::path named_sleep(const std::string& name) {
    fs::create_directories(scratch());
    const fs::path p = scratch() / name;
    // This overload refuses to overwrite, so a name can be used once per scratch directory.
    fs::copy_file("/bin/sleep", p);
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
};

TEST_F(AssistantSystem, FilterInAnyCaseFindsASingleProcess) {
  Children kids;
  const pid_t pid = kids.start(named_sleep("TavlinProbeSleeper"), {"120"});
  const std::string pid_text = std::to_string(pid);
  for (const std::string filter : {"tavlinprobesleeper", "TAVLINPROBESLEEPER", "ProbeSleep"}) {
    const std::string got = processes(filter);
    const auto lines = core::split_lines(got);
    ASSERT_GE(lines.size(), 2u) << filter << ": " << got;
    EXPECT_THAT(std::string(lines[0]), StartsWith("USER")) << "the ps header stays first";
    size_t matching = 0;
    // Counts lines, not occurrences, and looks for the original spelling, so the output must keep
    // its case when the filter is in another.
    for (auto line : lines) matching += std::string(line).find("TavlinProbeSleeper") != std::string::npos;
    EXPECT_EQ(matching, 1u) << filter;
    // The spaces stop process 123 from matching inside 41234.
    EXPECT_THAT(got, HasSubstr(" " + pid_text + " ")) << filter;
  }
  EXPECT_EQ(processes("NoSuch-TAVLIN-Proc"), "未找到匹配 'NoSuch-TAVLIN-Proc' 的进程");
}

TEST_F(AssistantSystem, UnfilteredIsCutAtEightyLinesAndTheEmptyFilterIsNot) {
  Children kids;
  for (int i = 0; i < 90; ++i) kids.start("/bin/sleep", {"120"});
  const std::string all = processes(std::nullopt);
  const auto lines = core::split_lines(all);
  // The header counts towards the 80, which leaves 79 processes.
  EXPECT_EQ(lines.size(), 80u);
  EXPECT_THAT(std::string(lines[0]), StartsWith("USER"));
  // Largest memory use first: the %MEM column never rises.
  double last = 1e9;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::istringstream cols{std::string(lines[i])};
    std::string user, pid;
    double cpu = 0, mem = 0;
    cols >> user >> pid >> cpu >> mem;
    EXPECT_LE(mem, last) << lines[i];
    last = mem;
  }
  const auto every = core::split_lines(processes(""));
  // The 90 sleepers and the header make 91, and this test process adds at least one more.
  EXPECT_GT(every.size(), 91u);
  EXPECT_THAT(std::string(every[0]), StartsWith("USER"));
}

// A listening TCP socket on `address` (port chosen by the system); -1 when it cannot be made.
int listener(const char* address, uint16_t& port) {
  // Close-on-exec keeps the socket out of programs started for the query, so they do not appear as
  // owners; a plain fork still inherits it, which the two-owner test needs.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  // sin_port is still zero here, which makes the system pick a free port.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

TEST_F(AssistantSystem, PortTakenByOurOwnListener) {
  for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
    uint16_t port = 0;
    int fd = listener(address, port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(text_of("assistant_check_port", {{"port", port}}),
              fmt::format("端口 {} 已被占用（正在监听）\n占用进程: {}", port, ::getpid()))
        << address;
    ::close(fd);
    EXPECT_EQ(text_of("assistant_check_port", {{"port", port}}), fmt::format("端口 {} 未被占用（空闲）", port));
  }
  EXPECT_EQ(text_of("assistant_check_port", {{"port", 0u}}), "端口 0 未被占用（空闲）");
}

TEST_F(AssistantSystem, ListenerOnAnotherAddressCountsAsFree) {
  uint16_t port = 0;
  int fd = listener("127.0.0.2", port);
  if (fd < 0) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  EXPECT_EQ(text_of("assistant_check_port", {{"port", port}}), fmt::format("端口 {} 未被占用（空闲）", port));
  ::close(fd);
}

TEST_F(AssistantSystem, PortSharedByTwoProcessesNamesBoth) {
  uint16_t port = 0;
  int fd = listener("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  Children kids;
  // A child that inherits the listening socket and just waits.
  const pid_t child = ::fork();
  // The child must not return into the test runner, so it waits here until Children kills it.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // Adopted before the assertions, so a failing one still ends the child.
  kids.adopt(child);
  const std::string got = text_of("assistant_check_port", {{"port", port}});
  const std::string head = fmt::format("端口 {} 已被占用（正在监听）\n占用进程: ", port);
  // Must hold before the substr below, which throws when the text is shorter than head.
  ASSERT_THAT(got, StartsWith(head));
  std::set<std::string> owners;
  for (auto line : core::split_lines(got.substr(head.size()))) owners.emplace(line);
  EXPECT_EQ(owners, (std::set<std::string>{std::to_string(::getpid()), std::to_string(child)}));
  ::close(fd);
}

TEST_F(AssistantSystem, SystemInformationHasSixLines) {
  testing_support::SavedEnv saved{"COMPUTERNAME", "HOSTNAME"};
  // nullopt means unset. COMPUTERNAME wins over HOSTNAME whenever it is set, and "unknown" appears
  // only when both are unset.
  struct Case {
    std::optional<std::string> computername, hostname;
    std::string shown;
  } cases[] = {
      {std::nullopt, std::nullopt, "unknown"},
      {std::nullopt, "box-1", "box-1"},
      {"WIN-PC", "box-1", "WIN-PC"},
      {"", "box-1", ""},  // set, though empty
  };
#if defined(__x86_64__)
  const std::string arch = "x86_64";
#elif defined(__aarch64__)
  const std::string arch = "aarch64";
#else
  const std::string arch = "?";
#endif
  for (const auto& c : cases) {
    for (auto [name, value] : {std::pair{"COMPUTERNAME", c.computername}, std::pair{"HOSTNAME", c.hostname}}) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
    // All cases run in one process, so the host name must be read anew on each call; a cached one
    // would fail the second case.
    EXPECT_EQ(text_of("assistant_system_info", json::object()),
              "OS: linux\nArch: " + arch + "\nHome: " + home().string() + "\nHostname: " + c.shown +
                  "\nShell: bash (Linux default)\nPath separator: /");
  }
}

}  // namespace
