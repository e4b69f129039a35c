// Gateway connection diagnosis (see diagnose.hpp).
#include "commands/gateway/diagnose.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <vector>

#include "commands/gateway/device.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/json_file.hpp"
#include "core/net_probe.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/origins.hpp"

namespace commands {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Gathers facts about the local gateway setup, runs six checks and merges both into one JSON
// report. diagnose_gateway_connection calls collect_env first, because the port found there feeds
// the TCP and HTTP checks. The checks share no parsed data: those that need the configuration read
// the file again, so a failed step does not keep later ones from running. Each check notes its
// start time and returns through finish_step, turning the failures it expects into a verdict and a
// message. The verdicts are then combined into the overall result and a summary that names the
// failed steps.
constexpr std::size_t kEnvExcerptBytes = 2048;
// check_error_log looks for its keywords only in this last part of the log. It is shorter than the
// excerpt in the report, so a word can be visible there without affecting the verdict.
constexpr std::size_t kScannedLogBytes = 1024;
constexpr std::chrono::seconds kHealthTimeout{5};

fs::path config_file() { return openclaw_dir() / "openclaw.json"; }
fs::path key_file() { return openclaw_dir() / kDeviceKeyFileName; }
fs::path err_log_file() { return openclaw_dir() / "logs" / "gateway.err.log"; }

// Call it straight after the failing system call, since any later call may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

bool stat_of(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

// The last `limit` bytes of a file; nothing when it cannot be opened or read.
std::optional<std::string> read_tail(const fs::path& path, std::size_t limit) {
  // O_CLOEXEC keeps the descriptor from leaking into child processes started while it is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    // A 5000-byte file with a limit of 2048 is read from offset 2952; a 100-byte file is read
    // whole from offset 0.
    const std::size_t want = std::min(size, limit);
    std::string buf(want, '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < want) {
      // The offset is fixed by the size fstat reported, so lines appended to the log during the
      // read do not shift the window. A short read continues at the next missing byte.
      const ssize_t n = ::pread(fd, buf.data() + got, want - got, static_cast<off_t>(size - want + got));
      // A signal interrupted the read before it delivered anything; the same range is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      // Zero means the file became shorter than fstat said. What was read so far is still
      // returned, whereas a real error discards it and gives nullopt.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (!failed) {
      buf.resize(got);
      out = std::move(buf);
    }
  }
  ::close(fd);
  return out;
}

// The result points into the parent, so it is valid only while that document lives unchanged. Null
// means that the key is absent or the parent is no object; a member holding JSON null still gives
// a pointer. This lets callers walk nested keys with one null test per level.
const json* member(const json& parent, const char* key) {
  if (!parent.is_object()) return nullptr;
  auto it = parent.find(key);
  return it == parent.end() ? nullptr : &*it;
}

bool non_empty_text(const json* value) {
  // The order matters: get_ref throws on a value of another type, so is_string has to be tested
  // first.
  return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

std::string auth_mode() {
  std::string error;
  auto text = core::read_utf8_file(config_file(), error);
  if (!text) return "config_missing";
  auto doc = core::parse_json_strict(*text, error);
  if (!doc) return "config_parse_error";
  const json* gateway = member(*doc, "gateway");
  const json* auth = gateway ? member(*gateway, "auth") : nullptr;
  // A token wins when both are set. Empty or non-string values count as unset, so an empty token
  // beside a password "x" reports "password".
  if (auth && non_empty_text(member(*auth, "token"))) return "token";
  if (auth && non_empty_text(member(*auth, "password"))) return "password";
  return "none";
}

// `["a", "b"]`: the list as it reads in a message.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    // dump adds the quotes and escapes special characters inside the entry.
    out += json(items[i]).dump();
  }
  return out + "]";
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the report.
ordered_json to_json(const DiagnoseStep& s) {
  ordered_json out;
  out["name"] = s.name;
  out["ok"] = s.ok;
  out["message"] = s.message;
  out["durationMs"] = s.duration_ms;
  return out;
}

ordered_json to_json(const DiagnoseEnv& e) {
  ordered_json out;
  out["openclawDir"] = e.openclaw_dir;
  out["configExists"] = e.config_exists;
  out["port"] = e.port;
  out["authMode"] = e.auth_mode;
  out["deviceKeyExists"] = e.device_key_exists;
  // A missing owner record is written as JSON null, so the key is present either way.
  out["gatewayOwner"] = e.gateway_owner ? ordered_json(*e.gateway_owner) : ordered_json(nullptr);
  out["errLogExcerpt"] = e.err_log_excerpt;
  return out;
}

}  // namespace

DiagnoseStep finish_step(std::string name, bool ok, std::string message, Clock::time_point started) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  // Milliseconds are truncated, so 1.9 ms is reported as 1. The clamp to zero comes before the
  // cast, which would turn a negative count into a huge unsigned number.
  return {std::move(name), ok, std::move(message), static_cast<std::uint64_t>(std::max<long long>(elapsed.count(), 0))};
}

DiagnoseEnv collect_env() {
  DiagnoseEnv env;
  const fs::path dir = openclaw_dir();
  // Scratch space for both stat calls; only whether they succeed is used.
  struct stat st {};
  env.openclaw_dir = core::utf8_lossy(dir.native());
  env.config_exists = stat_of(dir / "openclaw.json", st);
  env.port = gateway_listen_port();
  env.auth_mode = auth_mode();
  env.device_key_exists = stat_of(dir / kDeviceKeyFileName, st);
  std::error_code ec;
  // The owner record and the log are optional: if either cannot be read, its field keeps its
  // default and no error is reported.
  if (auto owner = core::read_file(dir / "gateway-owner.json", ec)) env.gateway_owner = core::utf8_lossy(*owner);
  if (auto tail = read_tail(dir / "logs" / "gateway.err.log", kEnvExcerptBytes)) {
    // The tail may start in the middle of a multi-byte character. Replacing invalid bytes is
    // needed because the JSON library refuses to serialise text that is not UTF-8.
    env.err_log_excerpt = core::utf8_lossy(*tail);
  }
  return env;
}

DiagnoseStep check_config() {
  const auto started = Clock::now();
  const fs::path path = config_file();
  struct stat st {};
  if (!stat_of(path, st)) return finish_step("config", false, "openclaw.json 不存在", started);
  std::string error;
  auto text = core::read_utf8_file(path, error);
  if (!text) return finish_step("config", false, "读取失败: " + error, started);
  auto doc = core::parse_json_strict(*text, error);
  if (!doc) return finish_step("config", false, "JSON 解析失败: " + error, started);
  // Only the presence of the section is tested here; auth_mode and check_allowed_origins look
  // inside it.
  if (!member(*doc, "gateway")) return finish_step("config", false, "配置文件缺少 gateway 段", started);
  return finish_step("config", true, "配置文件有效，含 gateway 配置", started);
}

// Reads the file directly instead of calling get_or_create_key, which would create a missing key
// and so change what is being diagnosed. The fields are tested by presence, and none of their
// values enters a message.
DiagnoseStep check_device_key() {
  const auto started = Clock::now();
  const fs::path path = key_file();
  struct stat st {};
  if (!stat_of(path, st)) {
    return finish_step("device_key", false, "设备密钥不存在（将在首次连接时自动生成）", started);
  }
  std::string error;
  auto text = core::read_utf8_file(path, error);
  if (!text) return finish_step("device_key", false, "读取失败: " + error, started);
  auto doc = core::parse_json_strict(*text, error);
  if (!doc) return finish_step("device_key", false, "设备密钥文件 JSON 无效", started);
  if (member(*doc, "deviceId") && member(*doc, "publicKey")) {
    return finish_step("device_key", true, "设备密钥有效", started);
  }
  return finish_step("device_key", false, "设备密钥文件缺少必要字段", started);
}

DiagnoseStep check_allowed_origins() {
  const auto started = Clock::now();
  std::string error;
  auto text = core::read_utf8_file(config_file(), error);
  if (!text) return finish_step("allowed_origins", false, "配置文件不可读", started);
  auto doc = core::parse_json_strict(*text, error);
  if (!doc) return finish_step("allowed_origins", false, "配置文件解析失败", started);

  const json* gateway = member(*doc, "gateway");
  const json* control_ui = gateway ? member(*gateway, "controlUi") : nullptr;
  const json* origins = control_ui ? member(*control_ui, "allowedOrigins") : nullptr;
  // A gap at any level, from gateway down to allowedOrigins, ends up as a null pointer here and
  // gets the same verdict as a value that is not an array.
  if (!origins || !origins->is_array()) {
    return finish_step("allowed_origins", false, "未配置 allowedOrigins（autoPair 会自动修复）", started);
  }
  if (origins->empty()) return finish_step("allowed_origins", false, "allowedOrigins 为空数组", started);

  std::vector<std::string> listed;
  for (const auto& item : *origins) {
    // Entries that are not strings are skipped, for the match as well as for the message. An array
    // holding only numbers therefore passes the empty test above but fails below with the list
    // shown as [].
    if (item.is_string()) listed.push_back(item.get<std::string>());
  }
  // The scheme origin in any form, or the webview's https origin; the plain-http form alone does
  // not do, since the page is never served over it.
  bool ours = false;
  for (const auto& o : listed) {
    // A substring search, so an entry with something before or after the origin still matches.
    ours = ours || o.find(shell::kSchemeOriginPrefix) != std::string::npos ||
           o.find(shell::kHttpsOrigin) != std::string::npos;
  }
  const std::string message =
      fmt::format("allowedOrigins {} {} origin: {}", ours ? "包含" : "缺少", shell::kShellName, quoted_list(listed));
  return finish_step("allowed_origins", ours, message, started);
}

DiagnoseStep check_tcp_port(std::uint16_t port) {
  const auto started = Clock::now();
  // The literal loopback address needs no name lookup, and the two-second limit bounds the step.
  // An empty error code means that the connection succeeded.
  const std::error_code ec = core::tcp_probe("127.0.0.1", port, std::chrono::seconds(2));
  if (ec) return finish_step("tcp_port", false, fmt::format("端口 {} 不可达: {}", port, core::error_text(ec)), started);
  return finish_step("tcp_port", true, fmt::format("端口 {} 可达", port), started);
}

DiagnoseStep check_http_health(std::uint16_t port) {
  const auto started = Clock::now();
  // Optional, so that the client can be built inside the try block, with its own failure message,
  // and still be used after it.
  std::optional<core::HttpClient> client;
  try {
    core::HttpClientOptions options;
    options.timeout = kHealthTimeout;
    // A loopback probe: never through a proxy, whatever the panel or the environment says.
    options.env_proxy_discovery = false;
    client.emplace(std::move(options));
  } catch (const core::HttpError& e) {
    return finish_step("http_health", false, std::string("HTTP client 创建失败: ") + e.what(), started);
  }
  core::HttpRequest req;
  req.url = fmt::format("http://127.0.0.1:{}/health", port);
  long status = 0;
  try {
    // Only the status matters: reading stops at the first piece of the body.
    status = client->stream(req, [](const core::HttpResponse&, std::string_view) { return false; }).status;
  } catch (const core::HttpError& e) {
    return finish_step("http_health", false, std::string("HTTP /health 请求失败: ") + e.what(), started);
  }
  // Any 2xx status passes; a 301 or 503 fails the step although the server did answer.
  return finish_step("http_health", status >= 200 && status <= 299,
                     fmt::format("HTTP /health 返回 {}", core::status_text(status)), started);
}

DiagnoseStep check_error_log() {
  const auto started = Clock::now();
  const fs::path path = err_log_file();
  struct stat st {};
  if (!stat_of(path, st)) return finish_step("err_log", true, "无错误日志（正常）", started);
  if (!stat_of(path, st)) {
    return finish_step("err_log", false, "无法读取日志: " + core::error_text(last_error()), started);
  }
  // The size of the whole log, quoted in the messages; the scan below covers only its tail.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) return finish_step("err_log", true, "错误日志为空（正常）", started);
  const std::string tail = core::ascii_lower(core::utf8_lossy(read_tail(path, kScannedLogBytes).value_or("")));
  // The tail has been lowercased, so new words must be added in lower case: "EADDRINUSE" in the
  // log is found as "eaddrinuse". The first hit decides the verdict.
  for (const char* word : {"fatal", "eaddrinuse", "config invalid"}) {
    if (tail.find(word) != std::string::npos) {
      return finish_step("err_log", false, fmt::format("错误日志含关键错误 ({} bytes)", size), started);
    }
  }
  return finish_step("err_log", true, fmt::format("错误日志存在但无致命错误 ({} bytes)", size), started);
}

ordered_json diagnose_gateway_connection() {
  const DiagnoseEnv env = collect_env();
  // A braced list is evaluated from left to right, so the checks run one after another in the
  // order shown, which is also their order in the report.
  const std::vector<DiagnoseStep> steps = {
      check_config(),           check_device_key(),          check_allowed_origins(),
      check_tcp_port(env.port), check_http_health(env.port), check_error_log(),
  };
  ordered_json list = ordered_json::array();
  std::string failed;
  for (const auto& step : steps) {
    list.push_back(to_json(step));
    // Collects the names and doubles as the verdict: if only tcp_port and http_health fail, it
    // holds "tcp_port, http_health", overallOk is false and the summary ends with that text. If it
    // stays empty, everything passed.
    if (!step.ok) failed += (failed.empty() ? "" : ", ") + step.name;
  }
  ordered_json out;
  out["steps"] = std::move(list);
  out["env"] = to_json(env);
  out["overallOk"] = failed.empty();
  out["summary"] = failed.empty() ? std::string("所有检查项通过") : "以下检查未通过: " + failed;
  return out;
}

void register_diagnose_commands() {
  dispatch::register_handler("diagnose_gateway_connection",
                             [](const dispatch::Args&) { return diagnose_gateway_connection(); });
}

}  // namespace commands
