// assistant_exec through the dispatcher: the exact result text for every combination of streams
// and exit codes, the 10,000-byte cut, the working directory taken literally, the time limit
// that ends the whole process group, bounded memory for huge output; and the audit log: one line
// per run, secrets masked, written even when the command cannot start, never able to change a
// result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "commands/assistant/assistant.hpp"
#include "tests/unit/assistant/assistant_env.hpp"
#include "tests/unit/support/proc_state.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using assistant_testing::AssistantTest;
using testing::HasSubstr;
using testing::Not;
using testing_support::mode_of;

class AssistantExec : public AssistantTest {};

std::string repeat(char c, size_t n) { return std::string(n, c); }
// A shell command printing `n` copies of the letter a and nothing else.
std::string print_as(size_t n) { return fmt::format("head -c {} /dev/zero | tr '\\0' a", n); }
constexpr const char* kZhong = "\xe4\xb8\xad";  // 中, three bytes
constexpr const char* kCutMark = "\n...(输出已截断)";

TEST_F(AssistantExec, ResultTextForStreamsAndExitCodes) {
  struct Case {
    const char* command;
    std::string want;
  } cases[] = {
      {"echo hi", "hi\n"},
      {"true", "(命令已执行，退出码: 0)"},
      {"exit 3", "(命令已执行，退出码: 3)"},
      {"echo out; echo err >&2; exit 2", "out\n\n[stderr] err\n\n(退出码: 2)"},
      {"echo err >&2", "[stderr] err\n"},
      {"printf out; exit 4", "out\n(退出码: 4)"},
      {"kill -9 $$", "(命令已执行，退出码: -1)"},
      // Standard input is at its end at once: cat returns instead of waiting.
      {"cat; echo done", "done\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.command), c.want) << c.command;
}

TEST_F(AssistantExec, MissingProgramIsTheShellsOwnReport) {
  const std::string got = run("no-such-program-tavlin");
  EXPECT_THAT(got, testing::StartsWith("[stderr] "));
  EXPECT_THAT(got, HasSubstr("no-such-program-tavlin"));
  EXPECT_THAT(got, testing::EndsWith("\n(退出码: 127)"));
}

TEST_F(AssistantExec, CutsAtTenThousandBytesOnACharacterBoundary) {
  struct Case {
    std::string command;
    std::string want;
  } cases[] = {
      {print_as(10'000), repeat('a', 10'000)},
      {print_as(9'999), repeat('a', 9'999)},
      {print_as(10'001), repeat('a', 10'000) + kCutMark},
      // A three-byte character over the mark is left out whole.
      {print_as(9'998) + "; printf '\\344\\270\\255'", repeat('a', 9'998) + kCutMark},
      {print_as(9'999) + "; printf '\\344\\270\\255'", repeat('a', 9'999) + kCutMark},
      {print_as(9'997) + "; printf '\\344\\270\\255'", repeat('a', 9'997) + kZhong},
      // The cut applies to the whole text: the stderr section and the exit note beyond it go.
      {print_as(10'000) + "; echo late >&2; exit 1", repeat('a', 10'000) + kCutMark},
      // ...and a section that fits in part is cut inside.
      {print_as(9'990) + "; echo stderr-text >&2", repeat('a', 9'990) + "\n[stderr] " + kCutMark},
  };
  for (const auto& c : cases) {
    const std::string got = run(c.command);
    EXPECT_EQ(got.size(), c.want.size()) << c.command;
    EXPECT_TRUE(got == c.want) << c.command << "\n ends with: " << got.substr(got.size() > 40 ? got.size() - 40 : 0);
  }
}

TEST_F(AssistantExec, WorkingDirectory) {
  // Without one: the home directory, named in the audit entry.
  EXPECT_EQ(run("pwd"), home().string() + "\n");
  // Given: used as it is.
  fs::create_directories(scratch() / "work dir");
  EXPECT_EQ(run("pwd", (scratch() / "work dir").string()), (scratch() / "work dir").string() + "\n");
  // "~" is not expanded: no such relative directory, so the child cannot start; still logged.
  EXPECT_EQ(error_async("assistant_exec", {{"command", "pwd"}, {"cwd", "~/projects"}}),
            "执行失败: No such file or directory (os error 2)");

  const auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(after_stamp(lines[0]), "[EXEC] cmd=pwd cwd=" + home().string());
  EXPECT_EQ(after_stamp(lines[1]), "[EXEC] cmd=pwd cwd=" + (scratch() / "work dir").string());
  EXPECT_EQ(after_stamp(lines[2]), "[EXEC] cmd=pwd cwd=~/projects");
}

TEST_F(AssistantExec, ChildGetsTheEnhancedSearchPathAndNoAddedProxy) {
  // A program only in the nodePath folder is found; the configured proxy is not handed on.
  const fs::path bin = scratch() / "node-bin";
  put(bin / "tavlin-probe", "#!/bin/sh\necho probe-ran\n");
  fs::permissions(bin / "tavlin-probe", fs::perms::owner_all);
  env_.write_settings(json{{"nodePath", bin.string()}, {"networkProxy", {{"url", "http://127.0.0.1:9"}}}}.dump());
  commands::refresh_enhanced_path();
  testing_support::SavedEnv saved{"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"};
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) ::unsetenv(name);

  EXPECT_EQ(run("tavlin-probe"), "probe-ran\n");
  EXPECT_EQ(run("echo \"$PATH\""), commands::enhanced_path() + "\n");
  EXPECT_EQ(run("env | grep -ci '^https\\?_proxy=' ; true"), "0\n");
}

TEST_F(AssistantExec, UnwritableLogsFolderChangesNothing) {
  // A file where the logs folder belongs: the folder cannot be made, whoever runs the test.
  fs::create_directories(openclaw_dir());
  put(openclaw_dir() / "logs", "in the way");
  EXPECT_EQ(run("echo hi"), "hi\n");
  EXPECT_EQ(testing_support::slurp(openclaw_dir() / "logs"), "in the way");
}

TEST_F(AssistantExec, AuditLogIsPrivateAndKeepsOneEntryPerLine) {
  EXPECT_EQ(run("echo a\necho b\r\nprintf '%s\\n' 'c\\d'"), "a\nb\r\nc\\d\n");
  const auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(after_stamp(lines[0]), "[EXEC] cmd=echo a\\necho b\\r\\nprintf '%s\\\\n' 'c\\\\d' cwd=" + home().string());
  EXPECT_EQ(mode_of(openclaw_dir() / "logs"), 0700u);
  EXPECT_EQ(mode_of(audit_file()), 0600u);
}

TEST_F(AssistantExec, AuditLogNeverHoldsTheSecretsOfACommand) {
  const std::string key = "sk-proj-Tav1inSecretKeyValue0123456789";
  const std::string bearer = "tok_Bearer_Value_42";
  const std::string command = ": curl -H 'Authorization: Bearer " + bearer + "' -H 'x-api-key: " + key +
                              "' --data 'password=hunter2&user=me' && export GITHUB_TOKEN=ghp_abc123";
  EXPECT_EQ(run(command), "(命令已执行，退出码: 0)");
  const auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 1u);
  for (const std::string& secret : {key, bearer, std::string("hunter2"), std::string("ghp_abc123")}) {
    EXPECT_THAT(lines[0], Not(HasSubstr(secret)));
  }
  EXPECT_THAT(lines[0], HasSubstr("Authorization: Bearer ***"));
  EXPECT_THAT(lines[0], HasSubstr("password=***&user=me"));
  EXPECT_THAT(lines[0], HasSubstr("GITHUB_TOKEN=***"));
}

TEST(AssistantAuditText, MasksSecretsAndEscapesLineBreaks) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"ls -la /tmp", "ls -la /tmp"},
      {"key sk-ant-api03-" + std::string(40, 'x') + " end", "key *** end"},
      {"AIza" + std::string(35, 'Q') + "!", "***!"},
      {"AIza" + std::string(34, 'Q'), "AIza" + std::string(34, 'Q')},  // one short: not a key
      {"t=" + jwt, "t=***"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaA", "***\\nb3BlbnNzaA"},
      {"authorization:bearer abc.def", "authorization:bearer ***"},
      {R"({"token": "a b c", "apiKey":'xyz', "name": "n"})", R"({"token": "***", "apiKey":'***', "name": "n"})"},
      {"mysql --password=pw1 PASSWD:pw2 secret = s3", "mysql --password=*** PASSWD:*** secret = ***"},
      {"tokens=5 max_tokens 3", "tokens=5 max_tokens 3"},
      {"psql --password hunter2 -h db", "psql --password *** -h db"},
      {"gh auth --token X1 && tool --api-key 'a b'", "gh auth --token *** && tool --api-key '***'"},
      {"tool --token-file /run/t --password -", "tool --token-file /run/t --password -"},
      {"mysql -uroot -phunter2 shop", "mysql -uroot -p*** shop"},
      {"mysqldump -h db -p'hunter2' x", "mysqldump -h db -p'***' x"},
      {"mysql -u root -p shop", "mysql -u root -p shop"},
      {"find . -print -perm 644 && gcc -pthread a.c", "find . -print -perm 644 && gcc -pthread a.c"},
      {"curl -u admin:hunter2 https://h", "curl -u admin:*** https://h"},
      {"curl --user 'admin:hunter2' https://h", "curl --user 'admin:***' https://h"},
      {"wget --user=admin https://h/a:b", "wget --user=admin https://h/a:b"},
      {"psql postgres://u:hunter2@h/db", "psql postgres://u:***@h/db"},
      {"git clone https://x:ghp_" + std::string(36, 'A') + "@github.com/o/r", "git clone https://x:***@github.com/o/r"},
      {"open https://h:8443/a@b ssh://me@host", "open https://h:8443/a@b ssh://me@host"},
      {"curl -H 'Authorization: Basic YWRtaW46aHVudGVyMg=='", "curl -H 'Authorization: Basic ***'"},
      {"echo ghp_" + std::string(36, 'z') + " github_pat_11AB" + std::string(40, '9'), "echo *** ***"},
      {"ls ghp_notes.txt", "ls ghp_notes.txt"},
      {"a\\b\r\nc", "a\\\\b\\r\\nc"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::assistant::audit_detail_text(c.in), c.want) << c.in;
}

// Whether `pid` is gone: no such process, or only a zombie waiting for its parent.
bool process_gone(pid_t pid) { return testing_support::proc_gone_or_zombie(pid); }

class AssistantExecLimit : public AssistantExec {
 protected:
  void TearDown() override { commands::assistant::set_exec_time_limit_for_tests(std::chrono::milliseconds(0)); }
};

TEST_F(AssistantExecLimit, EndsTheWholeGroupAtTheLimit) {
  EXPECT_EQ(commands::assistant::exec_time_limit(), std::chrono::minutes(10));
  commands::assistant::set_exec_time_limit_for_tests(std::chrono::milliseconds(1500));
  const auto started = std::chrono::steady_clock::now();
  const std::string got = run("sleep 300 & echo $!; sleep 300");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  const auto nl = got.find('\n');
  ASSERT_NE(nl, std::string::npos) << got;
  const pid_t grandchild = std::stoi(got.substr(0, nl));
  EXPECT_EQ(got.substr(nl), "\n\n(退出码: -1)\n(命令执行超过 1.5 秒，已终止)");
  bool gone = false;
  for (int i = 0; i < 100 && !(gone = process_gone(grandchild)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "the background sleep " << grandchild << " outlived the limit";
  if (!gone) ::kill(grandchild, SIGKILL);

  // Nothing printed at all: the empty-output text, then the note.
  EXPECT_EQ(run("sleep 300"), "(命令已执行，退出码: -1)\n(命令执行超过 1.5 秒，已终止)");
}

// Runs the built program's command-line door and returns its last output line and its peak
// resident memory in KiB.
std::pair<std::string, long> invoke_program(const std::string& command, const json& args) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  ::posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::string payload = args.dump();
  std::vector<char*> argv{const_cast<char*>(TAVLIN_BIN), const_cast<char*>("--invoke"),
                          const_cast<char*>(command.c_str()), payload.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, TAVLIN_BIN, &fa, nullptr, argv.data(), environ), 0);
  ::posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return {out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1), usage.ru_maxrss};
}

TEST_F(AssistantExec, HugeOutputGivesTheSameCutWithBoundedMemory) {
  const auto [small_line, small_rss] = invoke_program("assistant_exec", {{"command", "echo hi"}});
  EXPECT_EQ(json::parse(small_line), (json{{"ok", true}, {"value", "hi\n"}}));
  const auto [line, rss] = invoke_program("assistant_exec", {{"command", print_as(50'000'000)}});
  EXPECT_EQ(json::parse(line), (json{{"ok", true}, {"value", repeat('a', 10'000) + kCutMark}}));
  // Holding the 50 MB would show; what is kept is 1 MiB per stream.
  EXPECT_LT(rss - small_rss, 20 * 1024) << "peak " << rss << " KiB against " << small_rss << " KiB";
}

}  // namespace
