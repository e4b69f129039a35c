// The assistant's local tools: commands, files, processes, ports, system facts, images. This file
// holds the shell command runner, the audit log and the registration of every tool command; the
// other groups live in files.cpp, system.cpp and images.cpp.
#include "commands/assistant/assistant.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fcntl.h>
#include <pcre2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace assistant {
namespace fs = std::filesystem;
using dispatch::Args;
using dispatch::CommandError;

namespace {

// ---- secrets in audit details -------------------------------------------------------------------

// A pattern and the capture group that is replaced by "***" (0: the whole match).
struct SecretPattern {
  const char* pattern;
  int group;
};

// Byte-wise matching without Unicode properties: \w and \b are ASCII, as in the page's detector.
constexpr SecretPattern kSecretPatterns[] = {
    // Secret keys of the OpenAI-style providers; Anthropic's keys share the prefix.
    {R"(\bsk-[\w-]{20,}\b)", 0},
    // Google API keys.
    {R"(\bAIza[\w-]{35}\b)", 0},
    // JSON Web Tokens: three base64url segments, the first a JSON object.
    {R"(\beyJ[\w-]{10,}\.[\w-]{10,}\.[\w-]{10,}\b)", 0},
    // The begin marker of a PEM private key of any kind.
    {R"(-----BEGIN [A-Z ]*PRIVATE KEY-----)", 0},
    // GitHub's tokens: personal, OAuth, user-to-server, server-to-server, refresh, fine-grained.
    {R"(\b(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_\w{20,})\b)", 0},
    // The credentials of an Authorization header, whatever the scheme (Bearer, Basic, ...).
    {R"((?i)\bauthorization\s*:\s*[\w-]+\s+([^\s"']+))", 1},
    // The password in a URL's user information: scheme://user:password@host.
    {R"((?i)\b[a-z][a-z0-9+.-]*://[^\s/?#@:"']*:([^\s/?#@"']+)@)", 1},
    // The value of a password, token, secret or API key assignment (also as the end of a longer
    // name such as GITHUB_TOKEN or --password), quoted or bare.
    {R"re((?i)(?:password|passwd|token|secret|api[_-]?key)["']?\s*[:=]\s*(?|"([^"]*)"|'([^']*)'|([^\s"'&;,|]+)))re", 1},
    // The same as a long option with its value as the next word: --password hunter2, --token X.
    {R"re((?i)(?<![\w-])--[\w-]*(?:password|passwd|token|secret|api[_-]?key)\s+(?|"([^"]*)"|'([^']*)'|([^\s"'&;,|-][^\s"'&;,|]*)))re", 1},
    // user:password given to -u / --user (curl, wget and the like).
    {R"re((?<!\S)(?:-u|--user)(?:\s+|=)?["']?[^\s:"']+:([^\s"']+))re", 1},
    // The MySQL family's password glued to -p (mysql -uroot -phunter2); -p alone prompts instead.
    {R"re((?i)\b(?:mysql|mysqldump|mysqladmin|mariadb|mariadb-dump)\b[^|;&\n]*?(?<!\S)-p(?|'([^']*)'|"([^"]*)"|([^\s"']+)))re", 1},
};

struct CompiledPattern {
  pcre2_code* code = nullptr;
  int group = 0;
};

const std::vector<CompiledPattern>& secret_patterns() {
  static const std::vector<CompiledPattern> compiled = [] {
    std::vector<CompiledPattern> out;
    for (const auto& p : kSecretPatterns) {
      int err = 0;
      PCRE2_SIZE offset = 0;
      pcre2_code* code =
          pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.pattern), PCRE2_ZERO_TERMINATED, 0, &err, &offset, nullptr);
      if (!code) throw std::logic_error(fmt::format("audit pattern {} does not compile", p.pattern));
      out.push_back({code, p.group});
    }
    return out;
  }();
  return compiled;
}

std::string mask_matches(const CompiledPattern& p, std::string_view in) {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(p.code, nullptr), &pcre2_match_data_free);
  std::string out;
  size_t offset = 0;
  while (offset < in.size()) {
    int rc = pcre2_match(p.code, reinterpret_cast<PCRE2_SPTR>(in.data()), in.size(), offset, 0, md.get(), nullptr);
    if (rc < 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    const size_t start = ov[0], end = ov[1];
    const size_t gs = ov[2 * p.group], ge = ov[2 * p.group + 1];
    if (gs == PCRE2_UNSET || ge == gs) {
      out.append(in.substr(offset, end - offset));
    } else {
      out.append(in.substr(offset, gs - offset));
      out += "***";
      out.append(in.substr(ge, end - ge));
    }
    if (end == start) {  // not produced by these patterns; never loop on an empty match
      if (end < in.size()) out += in[end];
      offset = end + 1;
    } else {
      offset = end;
    }
  }
  if (offset < in.size()) out.append(in.substr(offset));
  return out;
}

std::string local_time_text() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

// ---- command execution --------------------------------------------------------------------------

constexpr auto kDefaultExecLimit = std::chrono::minutes(10);
constexpr size_t kExecCaptureLimit = 1024 * 1024;  // per stream; far beyond the reply's cut
constexpr size_t kExecReplyLimit = 10'000;

std::atomic<long long> g_exec_limit_ms{0};

// The reply of a finished run: standard output, the "[stderr] " section, the exit-code note, all
// cut to the reply limit; a run that was stopped at the time limit says so at the very end.
std::string exec_result_text(const core::ProcessResult& r, std::chrono::milliseconds limit) {
  std::string text = core::utf8_lossy(r.out);
  std::string err = core::utf8_lossy(r.err);
  if (!err.empty()) {
    if (!text.empty()) text += "\n";
    text += "[stderr] ";
    text += err;
  }
  const int code = r.timed_out ? -1 : r.exit_code;
  if (text.empty()) {
    text = fmt::format("(命令已执行，退出码: {})", code);
  } else if (code != 0) {
    text += fmt::format("\n(退出码: {})", code);
  }
  if (text.size() > kExecReplyLimit) {
    text.resize(core::utf8_cut(text, kExecReplyLimit).size());
    text += "\n...(输出已截断)";
  }
  if (r.timed_out) text += fmt::format("\n(命令执行超过 {} 秒，已终止)", seconds_text(limit));
  return text;
}

json exec(const Args& args) {
  const std::string& command = args.text("command");
  std::string cwd;
  if (auto given = args.opt_text("cwd")) {
    cwd = *given;
  } else if (auto home = core::home_dir()) {
    cwd = core::utf8_lossy(home->string());
  }
  audit_log("EXEC", fmt::format("cmd={} cwd={}", command, cwd));

  core::ProcessRequest proc;
  proc.program = "sh";
  proc.args = {"-c", command};
  proc.env["PATH"] = enhanced_path();
  proc.cwd = fs::path(cwd);
  const auto limit = exec_time_limit();
  proc.timeout = limit;
  proc.capture_limit = kExecCaptureLimit;
  core::ProcessResult result;
  try {
    result = core::run_process(proc);
  } catch (const core::SpawnError& e) {
    throw CommandError(std::string("执行失败: ") + e.what());
  }
  return exec_result_text(result, limit);
}

}  // namespace

// ---- audit log ----------------------------------------------------------------------------------

std::string audit_detail_text(std::string_view detail) {
  std::string masked(detail);
  for (const auto& p : secret_patterns()) masked = mask_matches(p, masked);
  std::string out;
  out.reserve(masked.size());
  for (char c : masked) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

void audit_log(std::string_view kind, std::string_view detail) {
  try {
    const fs::path dir = openclaw_dir() / "logs";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      fs::create_directories(dir.parent_path(), ec);
      // The log names files and commands of the user: only the user may look into it.
      ::mkdir(dir.c_str(), 0700);
    }
    const std::string line = fmt::format("[{}] [{}] {}\n", local_time_text(), kind, audit_detail_text(detail));
    int fd = ::open((dir / "assistant-audit.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write of the whole line: entries of concurrent calls never interleave.
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  } catch (...) {
    // The audit log never changes what a tool answers.
  }
}

std::chrono::milliseconds exec_time_limit() {
  const long long ms = g_exec_limit_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kDefaultExecLimit);
}

void set_exec_time_limit_for_tests(std::chrono::milliseconds limit) { g_exec_limit_ms.store(limit.count()); }

}  // namespace assistant

void register_assistant_tool_commands() {
  using namespace assistant;
  dispatch::register_handler("assistant_exec", exec);
  dispatch::register_handler("assistant_read_file", read_file);
  dispatch::register_handler("assistant_write_file", write_file);
  dispatch::register_handler("assistant_list_dir", list_dir);
  dispatch::register_handler("assistant_list_processes", list_processes);
  dispatch::register_handler("assistant_check_port", check_port);
  dispatch::register_handler("assistant_system_info", system_info);
  dispatch::register_handler("assistant_save_image", save_image);
  dispatch::register_handler("assistant_load_image", load_image);
  dispatch::register_handler("assistant_delete_image", delete_image);
  dispatch::register_handler("assistant_ensure_data_dir", ensure_data_dir);
}

}  // namespace commands
