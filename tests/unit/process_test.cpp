/*
 * Runs real children, mostly small sh scripts, to check how the process layer finds a program,
 * starts it, feeds and reads it, and cleans up after it. A test fills a request with program,
 * arguments, input, environment, directory or time limit, and the result carries exit code,
 * signal, time-out flag and both outputs. Line-wise delivery and detached children have tests of
 * their own, which steer the child through marker files instead of relying on timing. Where a hang
 * is the failure to be caught, a time limit turns it into a failed check.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/fs.hpp"
#include "core/process.hpp"
#include "tests/unit/support/temp_dir.hpp"
#include "tests/unit/support/proc_state.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::ProcessRequest;
using testing_support::TempDir;

// The first line lets the kernel run the file directly. With exec off the mode is 0644, which
// gives a file that exists but must be passed over by the lookup or refused at the start.
fs::path write_script(const TempDir& dir, const fs::path& rel, const std::string& body, bool exec = true) {
  auto p = dir.write(rel, "#!/bin/sh\n" + body);
  fs::permissions(p, exec ? fs::perms(0755) : fs::perms(0644));
  return p;
}

// Leaves input, environment, directory and time limit unset, so each test adds just the part it
// examines. The sh itself is found through the search path.
ProcessRequest shell(const std::string& script) {
  ProcessRequest proc;
  proc.program = "sh";
  proc.args = {"-c", script};
  return proc;
}

using testing_support::proc_state;

// True once the process is gone or only a zombie left for someone else to reap (a grandchild
// that init has not collected yet).
bool ends_within(pid_t pid, std::chrono::milliseconds limit, bool zombie_counts) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto st = proc_state(pid);
    // A missing state means the process is gone. Callers that test the reaping itself pass false,
    // because a zombie is then precisely the failure.
    if (!st || (zombie_counts && *st == 'Z')) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ProcessLookup, UsesTheChildsPathNotTheParents) {
  TempDir dir;
  write_script(dir, "first/tav-probe-tool", "echo first \"$@\"\n", /*exec=*/false);  // not executable
  fs::create_directories(dir.path() / "second/tav-probe-tool");                      // a directory
  auto real = write_script(dir, "third/tav-probe-tool", "echo third \"$@\"\n");

  ProcessRequest proc;
  proc.program = "tav-probe-tool";
  proc.args = {"a b", "c"};
  // The lookup has to get past a file without execute permission, an empty element (the double
  // colon) and a directory of the right name before it reaches the third entry.
  proc.env["PATH"] = (dir.path() / "first").string() + "::" + (dir.path() / "second").string() + ":" +
                     (dir.path() / "third").string() + ":/usr/bin:/bin";

  // The same name cannot be found with the test's own environment, so the successful run below
  // must have used the path given to the child.
  EXPECT_FALSE(core::find_program(proc.program, core::current_environment()));
  EXPECT_EQ(core::find_program(proc.program, proc.env), real);
  auto r = core::run_process(proc);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "third a b c\n");

  // A name with a slash skips the search: the file does not exist and the environment is empty,
  // yet the path comes back unchanged.
  EXPECT_EQ(core::find_program("./x/y", {}), fs::path("./x/y"));  // a path is taken as it is
}

TEST(ProcessRun, ExitCodesAndSignals) {
  // A child ended by a signal reports exit code -1 and the signal number in a field of its own.
  // The row with 255 makes sure that the highest exit code is not confused with that -1.
  struct Case {
    std::string script;
    int exit_code;
    int signal;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -TERM $$", -1, SIGTERM},
      {"kill -KILL $$", -1, SIGKILL},
  };
  for (const auto& c : cases) {
    auto r = core::run_process(shell(c.script));
    EXPECT_EQ(r.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(r.signal, c.signal) << c.script;
    EXPECT_FALSE(r.timed_out) << c.script;
    EXPECT_EQ(r.success(), c.exit_code == 0) << c.script;
  }
}

TEST(ProcessRun, KeepsStreamsApartAndFeedsStdin) {
  auto proc = shell("cat; echo problem >&2; echo more");
  // The input has no final newline, so the output of the following echo joins its last line:
  // "worldmore".
  proc.stdin_data = "hello\nworld";
  auto r = core::run_process(proc);
  EXPECT_EQ(r.out, "hello\nworldmore\n");
  EXPECT_EQ(r.err, "problem\n");

  // Much more than a pipe holds, in both directions at once: nothing may deadlock.
  std::string big(3 << 20, 'x');
  // Breaks the 3 MiB of text (3 << 20 is 3145728 bytes) into lines, with a newline at every 97th
  // position.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  auto copy = shell("cat; cat /dev/null >&2");
  copy.stdin_data = big;
  // Should both sides block on full pipes, this limit ends the run and the check of the time-out
  // flag fails.
  copy.timeout = 30s;
  auto r2 = core::run_process(copy);
  EXPECT_FALSE(r2.timed_out);
  EXPECT_EQ(r2.out.size(), big.size());
  // Compared inside a plain truth check so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(r2.out == big);

  // Without data, standard input is empty rather than the panel's own.
  auto r3 = core::run_process(shell("cat; echo end"));
  EXPECT_EQ(r3.out, "end\n");
}

TEST(ProcessRun, ChildThatStopsReadingStdinDoesNotHurtUs) {
  auto proc = shell("exit 7");
  // One MiB is far more than a pipe usually holds, so the writer is still busy when the child
  // exits and runs into a closed pipe.
  proc.stdin_data = std::string(1 << 20, 'y');
  proc.timeout = 20s;
  auto r = core::run_process(proc);  // SIGPIPE must not end the test process
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_FALSE(r.timed_out);
}

TEST(ProcessRun, WorkingDirectoryAndEnvironment) {
  TempDir dir;
  auto proc = shell("pwd; echo \"[$TAV_ONE]\"; env");
  proc.cwd = dir.path();
  // This map replaces the environment completely, so it needs a PATH of its own for sh and env to
  // be found.
  proc.env = {{"PATH", "/usr/bin:/bin"}, {"TAV_ONE", "ein zwei=drei"}};
  auto r = core::run_process(proc);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string pwd, one;
  std::getline(lines, pwd);
  std::getline(lines, one);
  // Both sides are resolved first, as the temporary directory may be reached through a symbolic
  // link and pwd may print either form.
  EXPECT_EQ(fs::canonical(pwd), fs::canonical(dir.path()));
  EXPECT_EQ(one, "[ein zwei=drei]");
  // Only the given environment reaches the child.
  EXPECT_EQ(r.out.find("\nHOME="), std::string::npos) << r.out;

  // The parent's environment is the default.
  testing_support::ScopedEnv marker("TAV_PARENT_MARKER", "here");
  auto inherit = core::run_process(shell("echo \"$TAV_PARENT_MARKER\""));
  EXPECT_EQ(inherit.out, "here\n");
}

TEST(ProcessRun, StartFailuresCarryTheSystemText) {
  TempDir dir;
  auto plain = write_script(dir, "not-exec", "echo hi\n", /*exec=*/false);
  // In the last row the program exists and only the directory is missing. That too must arrive as
  // a start failure, not as the exit code of a child.
  struct Case {
    std::string program;
    std::optional<fs::path> cwd;
    std::string text;
  } cases[] = {
      {"tav-surely-missing-program", std::nullopt, "No such file or directory (os error 2)"},
      {(dir.path() / "missing").string(), std::nullopt, "No such file or directory (os error 2)"},
      {plain.string(), std::nullopt, "Permission denied (os error 13)"},
      {"sh", dir.path() / "no-such-dir", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    ProcessRequest proc;
    proc.program = c.program;
    proc.args = {"-c", "true"};
    proc.cwd = c.cwd;
    try {
      core::run_process(proc);
      // Reached only if the start did not throw, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << c.program << " started";
    } catch (const core::SpawnError& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.program;
    }
  }
}

TEST(ProcessLines, DeliversEachLineAsSoonAsItIsWritten) {
  TempDir dir;
  // The callback creates this file on seeing "first", and the child waits for it. If lines were
  // handed over only at the end, the child would loop until the time limit.
  const fs::path go = dir.path() / "go";
  // The child writes its second line only after the callback has seen the first one.
  auto proc = shell("echo first; echo warn >&2; while [ ! -e '" + go.string() +
                    "' ]; do sleep 0.02; done; printf 'second\\r\\nbad \\377 byte\\nlast'");
  proc.timeout = 20s;
  std::vector<std::pair<std::string, bool>> seen;
  auto r = core::run_process_lines(proc, [&](const std::string& line, bool is_err) {
    seen.emplace_back(line, is_err);
    if (line == "first") std::ofstream(go) << "";
  });
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);

  std::vector<std::string> out_lines, err_lines;
  // The order in which lines of the two streams arrive is not fixed, so they are separated before
  // being compared.
  for (auto& [line, is_err] : seen) (is_err ? err_lines : out_lines).push_back(line);
  // A carriage return before the newline is removed, the byte \377, which is not valid UTF-8,
  // becomes the replacement character EF BF BD, and "last" is delivered although no newline ends
  // it.
  EXPECT_EQ(out_lines, (std::vector<std::string>{"first", "second", "bad \xEF\xBF\xBD byte", "last"}));
  EXPECT_EQ(err_lines, (std::vector<std::string>{"warn"}));
  // The raw output is collected as well.
  EXPECT_EQ(r.out, "first\nsecond\r\nbad \377 byte\nlast");
  EXPECT_EQ(r.err, "warn\n");
}

TEST(ProcessTimeout, KillsTheWholeProcessGroup) {
  auto proc = shell("sleep 30 & echo $!; sleep 30");
  proc.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = core::run_process(proc);
  // Ten seconds is well below the 30 of either sleep, so a pass means they were killed and did not
  // simply finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_FALSE(r.success());
  pid_t grandchild = std::stoi(r.out);  // output read before the time-out is kept
  // The background sleep is not our child, so collecting it is left to another process and a
  // zombie counts as ended.
  EXPECT_TRUE(ends_within(grandchild, 5s, /*zombie_counts=*/true));
}

TEST(ProcessTimeout, LeftoverHoldingThePipesDoesNotHangUs) {
  // The child itself ends at once, but what it left behind keeps standard output open.
  auto proc = shell("sleep 30 & echo $!; echo done");
  proc.timeout = 500ms;
  auto start = std::chrono::steady_clock::now();
  auto r = core::run_process(proc);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(r.timed_out);
  // The shell had already exited with 0, and the time-out does not overwrite that. Code that needs
  // complete output has to look at the time-out flag as well as the exit code.
  EXPECT_EQ(r.exit_code, 0);
  std::istringstream lines(r.out);
  std::string pid_line, done;
  std::getline(lines, pid_line);
  std::getline(lines, done);
  EXPECT_EQ(done, "done");
  EXPECT_TRUE(ends_within(std::stoi(pid_line), 5s, /*zombie_counts=*/true));
}

TEST(ProcessRun, ConcurrentChildrenDoNotInheritEachOthersPipes) {
  // If the short child's pipe leaked into the long-running one, its reader would wait for the
  // long one and run into the time-out.
  std::thread slow([] {
    // Four seconds is longer than the 2 seconds the quick children are given, so a leaked pipe
    // would show up as their time-out.
    auto proc = shell("sleep 4");
    proc.timeout = 20s;
    core::run_process(proc);
  });
  std::vector<std::thread> quick;
  std::atomic<int> good{0};
  for (int i = 0; i < 6; ++i) {
    quick.emplace_back([i, &good] {
      // The starts are spread over 0 to 250 ms, so they fall while the slow child is being started
      // or is already running.
      std::this_thread::sleep_for(std::chrono::milliseconds(50 * i));
      auto proc = shell("echo " + std::to_string(i));
      proc.timeout = 2s;
      auto r = core::run_process(proc);
      if (!r.timed_out && r.out == std::to_string(i) + "\n") ++good;
    });
  }
  for (auto& t : quick) t.join();
  slow.join();
  EXPECT_EQ(good.load(), 6);
}

TEST(ProcessDetached, RunsInItsOwnSessionAndIsReaped) {
  TempDir dir;
  const fs::path out = dir.path() / "out.log";
  const fs::path release = dir.path() / "release";
  // Waiting for the release file keeps the child alive while its session and group are read; once
  // it is reaped, those calls would fail.
  auto proc = shell("echo started; while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done; echo failure >&2");
  core::DetachOptions opts;
  // Both streams go to one file, and the text expected at the end shows that the later error line
  // does not overwrite the earlier output.
  opts.stdout_file = out;
  opts.stderr_file = out;
  pid_t pid = core::spawn_detached(proc, opts);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::getsid(pid), pid);  // its own session, away from our terminal and group
  EXPECT_NE(::getpgid(pid), ::getpgid(0));

  std::ofstream(release) << "";
  EXPECT_TRUE(ends_within(pid, 10s, /*zombie_counts=*/false)) << "left as a zombie or still running";
  std::error_code ec;
  auto text = core::read_file(out, ec);
  EXPECT_EQ(text.value_or(""), "started\nfailure\n");

  // A log that cannot be opened, here because its directory is missing, is reported to the caller
  // as a start failure.
  EXPECT_THROW(core::spawn_detached(shell("true"), {dir.path() / "no/such/dir/log", std::nullopt}),
               core::SpawnError);
}

}  // namespace
