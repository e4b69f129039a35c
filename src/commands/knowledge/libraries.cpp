// Knowledge base: the store (root, index.json, each library's meta.json) and the four library
// commands. The index and the metadata are written in the panel's canonical JSON form, each
// write replacing the whole file atomically.
#include "commands/knowledge/knowledge.hpp"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <system_error>

#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/json_file.hpp"
#include "core/time_text.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

[[noreturn]] void fail(std::string_view prefix, const std::string& cause) {
  throw CommandError(std::string(prefix) + cause);
}

std::string sys_text(const std::system_error& e) { return core::error_text(e.code()); }

// A random version 4 UUID, lower case with hyphens.
std::string new_uuid_v4() {
  unsigned char b[16];
  // RAND_bytes reports success only by 1; any other result means the buffer must not be used as an
  // id.
  if (RAND_bytes(b, sizeof b) != 1) throw CommandError("生成知识库 ID 失败");
  // The high four bits become the version, 4, and the low four stay random: 0xab turns into 0x4b.
  // In the next byte treated, the top two bits become the variant 10, so 0xff turns into 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 hyphens and the closing NUL.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

fs::path index_path() { return kb_root_dir() / "index.json"; }

// The index file's array, or nothing when it does not read as one (missing included).
std::optional<json> parse_index_bytes(const std::string& bytes) {
  if (!core::utf8_valid(bytes)) return std::nullopt;
  std::string error;
  auto value = core::parse_json_strict(bytes, error);
  if (!value || !value->is_array()) return std::nullopt;
  return value;
}

// Keeps an index.json that exists but does not read as an array beside it, before it is replaced.
void keep_corrupt_index() {
  const fs::path path = index_path();
  std::error_code ec;
  auto bytes = core::read_file(path, ec);
  if (!bytes) {
    // With no earlier file there is nothing to keep. Any other read error is fatal, because the
    // old contents might matter and cannot be copied.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return;
    fail("写入 index.json 失败: ", core::error_text(ec));
  }
  if (parse_index_bytes(*bytes)) return;
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  // The stamp has a resolution of one second, so a name already taken gets "-2", then "-3" and so
  // on; the first has no number.
  for (int n = 1;; ++n) {
    fs::path keep = kb_root_dir() / ("index.json.corrupt-" + std::string(stamp) + (n == 1 ? "" : "-" + std::to_string(n)));
    if (fs::exists(keep, ec)) continue;
    try {
      core::atomic_write(keep, *bytes);
    } catch (const std::system_error& e) {
      fail("写入 index.json 失败: ", sys_text(e));
    }
    return;
  }
}

fs::path meta_path(const std::string& id) { return kb_root_dir() / id / "meta.json"; }

// Creates `dir` with all missing parents (0777 before the file-creation mask).
void make_dirs(const fs::path& dir, std::string_view prefix) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fail(prefix, core::error_text(ec));
}

// Tolerates entries that are not objects or whose id is no string: they match nothing, so updates
// and deletions leave them in place.
bool id_matches(const json& entry, const std::string& id) {
  if (!entry.is_object()) return false;
  auto it = entry.find("id");
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

}  // namespace

fs::path kb_root_dir() {
  const fs::path home = core::home_dir().value_or(fs::path());
  return home / ".openclaw" / "tavlin-zazezedez" / "knowledge";
}

// Ids and names are joined directly into paths. A "/" or ".." would reach outside the intended
// directory, and a NUL would end the path early in the system calls.
void require_kb_component(std::string_view value) {
  if (value.empty() || value == "." || value == ".." || value.find('/') != std::string_view::npos ||
      value.find('\0') != std::string_view::npos) {
    throw CommandError("非法名称: " + shown_value(value));
  }
}

std::string kb_now() { return core::rfc3339_utc(std::chrono::system_clock::now()); }

// A missing, unreadable or malformed index all look like an empty one. A following kb_write_index
// then stores only the caller's entries, which is why it keeps the malformed file aside first.
std::vector<json> kb_read_index() {
  std::error_code ec;
  auto bytes = core::read_file(index_path(), ec);
  if (!bytes) return {};
  auto value = parse_index_bytes(*bytes);
  if (!value) return {};
  return value->get<std::vector<json>>();
}

// Takes no lock itself; the caller must hold kb_lock_index from its read onwards. The text is
// built before the old file is examined, so entries that cannot be serialised leave index.json and
// its kept copies untouched.
void kb_write_index(const std::vector<json>& entries) {
  make_dirs(kb_root_dir(), "创建知识库目录失败: ");
  std::string text;
  try {
    text = core::canonical_json(json(entries));
  } catch (const std::exception& e) {
    fail("序列化 index 失败: ", core::json_error_text(e));
  }
  keep_corrupt_index();
  try {
    core::atomic_write(index_path(), text);
  } catch (const std::system_error& e) {
    fail("写入 index.json 失败: ", sys_text(e));
  }
}

// The lock lasts as long as the returned object, so it must be kept in a variable; a discarded
// result unlocks at once.
std::unique_lock<std::mutex> kb_lock_index() { return core::lock_file(index_path()); }

std::unique_lock<std::mutex> kb_lock_meta(const std::string& id) { return core::lock_file(meta_path(id)); }

json kb_read_meta(const std::string& id) {
  std::string error;
  auto text = core::read_utf8_file(meta_path(id), error);
  if (!text) fail("读取 meta.json 失败: ", error);
  // A byte-order mark is no part of JSON text: it fails the parse like any stray byte.
  auto value = core::parse_json_strict(*text, error);
  if (!value) fail("解析 meta.json 失败: ", error);
  return std::move(*value);
}

void kb_write_meta(const std::string& id, const json& meta) {
  std::string text;
  try {
    text = core::canonical_json(meta);
  } catch (const std::exception& e) {
    fail("序列化 meta 失败: ", core::json_error_text(e));
  }
  try {
    core::atomic_write(meta_path(id), text);
  } catch (const std::system_error& e) {
    fail("写入 meta.json 失败: ", sys_text(e));
  }
}

namespace {

// The index is written last, so a listed library already has its directory and metadata. A failure
// before that leaves only an unlisted directory. The metadata needs no lock, since no other call
// knows the new id yet.
json create_library(const std::string& name, const std::string& desc) {
  const std::string id = new_uuid_v4();
  const std::string now = kb_now();
  make_dirs(kb_root_dir() / id / "files", "创建知识库目录失败: ");
  kb_write_meta(id, json{{"desc", desc}, {"files", json::array()}, {"id", id}, {"name", name}});
  json entry{{"createdAt", now}, {"desc", desc}, {"enabled", true}, {"id", id}, {"name", name}, {"updatedAt", now}};
  auto lock = kb_lock_index();
  auto index = kb_read_index();
  index.push_back(entry);
  kb_write_index(index);
  return entry;
}

json update_library(const std::string& id, const std::optional<std::string>& name,
                    const std::optional<std::string>& desc, std::optional<bool> enabled) {
  require_kb_component(id);
  const std::string now = kb_now();
  {
    auto lock = kb_lock_meta(id);
    json meta = kb_read_meta(id);
    // A top-level null becomes an object so the fields can be set; other non-objects are refused.
    // When neither name nor desc is given, the metadata is written back with its content
    // unchanged.
    if (meta.is_null() && (name || desc)) meta = json::object();
    if (!meta.is_object() && (name || desc)) throw CommandError("meta.json 格式错误: 顶层不是对象");
    if (name) meta["name"] = *name;
    if (desc) meta["desc"] = *desc;
    kb_write_meta(id, meta);
  }

  auto lock = kb_lock_index();
  auto index = kb_read_index();
  for (auto& entry : index) {
    if (!id_matches(entry, id)) continue;
    if (name) entry["name"] = *name;
    if (desc) entry["desc"] = *desc;
    if (enabled) entry["enabled"] = *enabled;
    entry["updatedAt"] = now;
    // Only the first entry with this id is changed, and the search after the write returns that
    // same entry.
    break;
  }
  kb_write_index(index);
  for (const auto& entry : index) {
    if (id_matches(entry, id)) return entry;
  }
  // The index has no such library: the metadata change stands, and the reply carries the id alone.
  return json{{"id", id}};
}

// The directory goes before the index entry, so a failed removal leaves the library listed and the
// call can be repeated. An id found in neither place still answers "ok".
std::string delete_library(const std::string& id) {
  require_kb_component(id);
  const fs::path dir = kb_root_dir() / id;
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link also counts as present. remove_all
  // then removes the link and not what it points to.
  if (fs::exists(fs::symlink_status(dir, ec))) {
    fs::remove_all(dir, ec);
    if (ec) fail("删除知识库目录失败: ", core::error_text(ec));
  }
  auto lock = kb_lock_index();
  auto index = kb_read_index();
  std::erase_if(index, [&](const json& entry) { return id_matches(entry, id); });
  kb_write_index(index);
  return "ok";
}

}  // namespace

void register_library_commands() {
  using dispatch::Args;
  dispatch::register_handler("kb_list_libraries", [](const Args&) -> ordered_json { return json(kb_read_index()); });
  dispatch::register_handler("kb_create_library", [](const Args& a) -> ordered_json {
    return create_library(a.text("name"), a.text("desc"));
  });
  dispatch::register_handler("kb_update_library", [](const Args& a) -> ordered_json {
    return update_library(a.text("id"), a.opt_text("name"), a.opt_text("desc"), a.opt_bool("enabled"));
  });
  dispatch::register_handler("kb_delete_library",
                             [](const Args& a) -> ordered_json { return delete_library(a.text("id")); });
}

}  // namespace commands
