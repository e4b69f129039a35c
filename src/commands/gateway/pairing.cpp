// Device pairing with the OpenClaw gateway (see pairing.hpp).
#include "commands/gateway/pairing.hpp"

#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "commands/config/store.hpp"
#include "commands/gateway/device.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/json_file.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"
#include "utils.hpp"

namespace commands {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

[[noreturn]] void fail(std::string_view prefix, const std::string& cause) {
  throw dispatch::CommandError(std::string(prefix) + cause);
}

bool present(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

fs::path devices_dir() { return openclaw_dir() / "devices"; }

// The member `key` of `parent`, inserted as an empty object when missing; nothing when `parent`
// is not an object.
json* object_member(json& parent, const char* key) {
  if (!parent.is_object()) return nullptr;
  auto it = parent.find(key);
  if (it == parent.end()) it = parent.emplace(key, json::object()).first;
  return &*it;
}

// True when `openclaw.json` can be read and parses as it stands. Anything else is left to the
// configuration store's own commands: pairing neither repairs nor replaces a damaged file.
bool config_file_readable() {
  std::error_code ec;
  auto bytes = core::read_file(openclaw_config_path(), ec);
  if (!bytes) return false;
  std::string_view text = *bytes;
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (!core::utf8_valid(text)) return false;
  return json::accept(text);
}

// Stage A: the allowed origins. The document is written back on every call, changed or not.
void ensure_allowed_origins() {
  OpenclawConfigLock lock;
  if (!config_file_readable()) return;
  try {
    update_openclaw_config([](json& doc) {
      add_pairing_origins(doc);
      return true;
    });
  } catch (const dispatch::CommandError&) {
    // never fails the pairing
  }
}

json new_entry(const DeviceKey& key) {
  const std::int64_t now = now_millis();
  return {
      {"deviceId", key.device_id},
      {"publicKey", key.public_key},
      {"platform", kPlatform},
      {"deviceFamily", kDeviceFamily},
      {"clientId", kClientId},
      {"clientMode", kClientMode},
      {"role", kRole},
      {"roles", json::array({kRole})},
      {"scopes", kScopes},
      {"approvedScopes", kScopes},
      {"tokens", json::object()},
      {"createdAtMs", now},
      {"approvedAtMs", now},
  };
}

bool is_text(const json& entry, const char* key, std::string_view value) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// The gateway keeps a request for every connect it refused for pairing (a platform that did not
// match the paired entry, for one). It never approves such a request by itself, and a later
// request of the same device is merged into it and inherits that: once the device's entry is gone
// the gateway would refuse even to pair it locally on its own. With the entry right, the device's
// requests have no further use. Best effort: the file is the gateway's, and one we cannot read or
// parse is left alone.
void withdraw_pending_requests(const std::string& device_id) {
  try {
    core::update_json_file(
        devices_dir() / "pending.json",
        [&](std::optional<json> pending) -> std::optional<json> {
          if (!pending || !pending->is_object()) return std::nullopt;
          bool removed = false;
          for (auto it = pending->begin(); it != pending->end();) {
            if (it->is_object() && is_text(*it, "deviceId", device_id)) {
              it = pending->erase(it);
              removed = true;
            } else {
              ++it;
            }
          }
          if (!removed) return std::nullopt;
          return pending;
        },
        0600);
  } catch (const core::JsonFileError&) {
  }
}

// Stage B: the device's entry in the paired-device store.
std::string ensure_paired_entry() {
  const DeviceKey key = get_or_create_key();

  const fs::path dir = devices_dir();
  if (!present(dir)) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) fail("创建 devices 目录失败: ", core::error_text(ec));
  }

  enum class Outcome { Added, Present, Corrected } outcome = Outcome::Present;
  try {
    core::update_json_file(
        dir / "paired.json",
        [&](std::optional<json> store) -> std::optional<json> {
          if (!store || store->is_null()) store = json::object();
          if (!store->is_object()) {
            throw core::JsonFileError(core::JsonFileError::Step::Parse, "顶层不是 JSON 对象");
          }
          auto it = store->find(key.device_id);
          if (it == store->end() || !it->is_object()) {
            // No entry, or one the gateway could not use either: a fresh one.
            (*store)[key.device_id] = new_entry(key);
            outcome = Outcome::Added;
            return store;
          }
          if (is_text(*it, "platform", kPlatform) && is_text(*it, "deviceFamily", kDeviceFamily)) {
            outcome = Outcome::Present;
            return std::nullopt;
          }
          (*it)["platform"] = kPlatform;
          (*it)["deviceFamily"] = kDeviceFamily;
          outcome = Outcome::Corrected;
          return store;
        },
        0600);
  } catch (const core::JsonFileError& e) {
    using Step = core::JsonFileError::Step;
    switch (e.step) {
      case Step::Read:
        fail("读取 paired.json 失败: ", e.what());
      case Step::Parse:
        fail("解析 paired.json 失败: ", e.what());
      case Step::Serialize:
        fail("序列化 paired.json 失败: ", e.what());
      case Step::Write:
        fail(outcome == Outcome::Added ? "写入 paired.json 失败: " : "更新 paired.json 失败: ", e.what());
    }
  }

  withdraw_pending_requests(key.device_id);
  switch (outcome) {
    case Outcome::Added:
      return std::string(kPairedNow);
    case Outcome::Corrected:
      return std::string(kPairedCorrected);
    case Outcome::Present:
      break;
  }
  return std::string(kAlreadyPaired);
}

}  // namespace

void add_pairing_origins(json& document) {
  json* gateway = object_member(document, "gateway");
  json* control_ui = gateway ? object_member(*gateway, "controlUi") : nullptr;
  if (!control_ui || !control_ui->is_object()) return;

  json list = json::array();
  if (auto current = control_ui->find("allowedOrigins"); current != control_ui->end() && current->is_array()) {
    for (const auto& item : *current) {
      if (item.is_string()) list.push_back(item);
    }
  }
  for (std::string_view origin : kPairingOrigins) {
    bool present = false;
    for (const auto& item : list) present = present || item.get_ref<const std::string&>() == origin;
    if (!present) list.push_back(origin);
  }
  (*control_ui)["allowedOrigins"] = std::move(list);
}

std::string auto_pair_device() {
  ensure_allowed_origins();
  return ensure_paired_entry();
}

bool check_pairing_status() {
  const fs::path dir = openclaw_dir();
  const fs::path key_file = dir / kDeviceKeyFileName;
  if (!present(key_file)) return false;
  const json key = read_json_file_or_fail(key_file, "读取设备密钥失败: ", "解析设备密钥失败: ");
  auto id = key.is_object() ? key.find("deviceId") : key.end();
  if (!key.is_object() || id == key.end() || !id->is_string()) throw dispatch::CommandError("设备 ID 不存在");

  const fs::path paired = dir / "devices" / "paired.json";
  if (!present(paired)) return false;
  const json store = read_json_file_or_fail(paired, "读取 paired.json 失败: ", "解析 paired.json 失败: ");
  return store.is_object() && store.contains(id->get_ref<const std::string&>());
}

// ---- channel pairing approvals ------------------------------------------------------------------

std::string run_pairing_command(const std::vector<std::string>& args) {
  core::ProcessRequest proc = utils::openclaw_command_async();
  proc.args = args;
  core::ProcessResult result;
  try {
    result = core::run_process(proc);
  } catch (const core::SpawnError& e) {
    throw dispatch::CommandError(std::string("执行 openclaw 失败: ") + e.what());
  }
  const std::string out(trim_ws(core::utf8_lossy(result.out)));
  const std::string err(trim_ws(core::utf8_lossy(result.err)));
  std::string message = err.empty() ? out : out.empty() ? err : out + "\n" + err;
  if (result.success()) return message.empty() ? std::string("操作完成") : message;
  if (!message.empty()) throw dispatch::CommandError(message);
  throw dispatch::CommandError("命令执行失败: " + (result.signal ? "signal: " + std::to_string(result.signal)
                                                                 : "exit status: " + std::to_string(result.exit_code)));
}

namespace {

// A channel or code as `openclaw` receives it: trimmed, and never an option.
std::string pairing_argument(const std::string& value, std::string_view empty_text) {
  std::string v(trim_ws(value));
  if (v.empty()) throw dispatch::CommandError(std::string(empty_text));
  if (v.front() == '-') throw dispatch::CommandError("参数不能以 \"-\" 开头: " + shown_value(v));
  return v;
}

}  // namespace

std::string pairing_list_channel(const std::string& channel) {
  return run_pairing_command({"pairing", "list", pairing_argument(channel, "channel 不能为空")});
}

std::string pairing_approve_channel(const std::string& channel, const std::string& code, bool notify) {
  if (trim_ws(channel).empty()) throw dispatch::CommandError("channel 不能为空");
  std::vector<std::string> args{"pairing", "approve", pairing_argument(channel, "channel 不能为空"),
                                pairing_argument(code, "配对码不能为空")};
  if (notify) args.emplace_back("--notify");
  return run_pairing_command(args);
}

void register_pairing_commands() {
  dispatch::register_handler("auto_pair_device", [](const dispatch::Args&) { return auto_pair_device(); });
  dispatch::register_handler("check_pairing_status", [](const dispatch::Args&) { return check_pairing_status(); });
  dispatch::register_handler("pairing_list_channel", [](const dispatch::Args& a) -> ordered_json {
    return pairing_list_channel(a.text("channel"));
  });
  dispatch::register_handler("pairing_approve_channel", [](const dispatch::Args& a) -> ordered_json {
    return pairing_approve_channel(a.text("channel"), a.text("code"), a.boolean("notify"));
  });
}

}  // namespace commands
