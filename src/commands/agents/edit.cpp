// `update_agent_identity`, `update_agent_model` and `backup_agent`: synchronous commands that act
// on one agent without the `openclaw` program. The two edits rewrite `openclaw.json` themselves,
// under the configuration's lock, in its canonical form; unlike the configuration store they
// leave a byte-order mark to fail the parse and make no backup copy or models.json sync.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "commands/agents/agents.hpp"
#include "commands/config/store.hpp"
#include "commands/memory/zip_out.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/json_file.hpp"
#include "core/time_text.hpp"
#include "core/utf8.hpp"
#include "core/zip_writer.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

[[noreturn]] void fail(std::string_view prefix, const std::string& cause) {
  throw CommandError(std::string(prefix) + cause);
}

std::string errno_text(int code) { return core::error_text(std::error_code(code, std::generic_category())); }

// ---- openclaw.json edits ----------------------------------------------------------------------

// The whole document as it stands, parsed strictly (a byte-order mark is a parse failure).
json read_config_document() {
  std::string error;
  auto text = core::read_utf8_file(openclaw_config_path(), error);
  if (!text) fail("读取配置失败: ", error);
  auto doc = core::parse_json_strict(*text, error);
  if (!doc) fail("解析 JSON 失败: ", error);
  return std::move(*doc);
}

// The first entry of `agents.list` whose id is `id`.
json& find_agent_entry(json& doc, const std::string& id) {
  json* list = nullptr;
  if (doc.is_object()) {
    auto agents = doc.find("agents");
    if (agents != doc.end() && agents->is_object()) {
      auto found = agents->find("list");
      if (found != agents->end()) list = &*found;
    }
  }
  if (!list || !list->is_array()) throw CommandError("配置格式错误");
  for (auto& entry : *list) {
    if (!entry.is_object()) continue;
    auto entry_id = entry.find("id");
    if (entry_id != entry.end() && entry_id->is_string() && entry_id->get_ref<const std::string&>() == id) return entry;
  }
  throw CommandError("Agent「" + id + "」不存在");
}

void write_config_document(const json& doc) {
  std::string text;
  try {
    text = core::canonical_json(doc);
  } catch (const json::exception& e) {
    fail("序列化失败: ", core::json_error_text(e));
  }
  try {
    replace_openclaw_config_file(text);
  } catch (const std::system_error& e) {
    fail("写入配置失败: ", core::error_text(e.code()));
  }
}

std::optional<std::string> text_at(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Moves `<workspace>/IDENTITY.md` out of the way, so that OpenClaw shows the name and emoji of the
// configuration. A copy goes to a fresh backup folder first; without a copy the file stays.
void retire_identity_file(const std::string& id, const std::string& workspace) {
  const fs::path file = fs::path(workspace) / "IDENTITY.md";
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  try {
    const fs::path folder = claim_agent_config_backup_dir() / id;
    fs::create_directory(folder);
    fs::copy_file(file, folder / "IDENTITY.md");
  } catch (const std::exception&) {
    return;
  }
  fs::remove(file, ec);
}

// ---- backups -------------------------------------------------------------------------------------

struct DirKey {
  dev_t dev;
  ino_t ino;
  bool operator<(const DirKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// Reads a whole regular file. Nothing for anything else (a pipe, socket or device would block
// the window or never end); the error code on failure.
std::optional<std::string> read_regular_file(const fs::path& path, bool& regular, std::error_code& ec) {
  regular = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ec.assign(errno, std::generic_category());
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  regular = true;
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec.assign(errno, std::generic_category());
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

void collect(core::ZipWriter& zip, const fs::path& dir, const std::string& prefix, std::set<DirKey>& entered) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) fail("读取目录失败: ", errno_text(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(listing);
    if (!item) break;
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = dir / name;
    const std::string entry_name = core::utf8_lossy(prefix.empty() ? name : prefix + "/" + name);

    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // A link back to a folder already entered would otherwise never end.
      if (!entered.insert({st.st_dev, st.st_ino}).second) continue;
      collect(zip, path, prefix.empty() ? name : prefix + "/" + name, entered);
      continue;
    }
    bool regular = false;
    std::error_code ec;
    auto data = read_regular_file(path, regular, ec);
    if (ec) fail("读取 " + entry_name + " 失败: ", core::error_text(ec));
    if (!regular) continue;
    try {
      zip.start_entry(entry_name, data->size());
    } catch (const core::ZipError& e) {
      fail("写入 zip 失败: ", e.what());
    }
    try {
      zip.write_data(*data);
    } catch (const core::ZipError& e) {
      fail("写入内容失败: ", e.what());
    }
  }
}

// A temporary archive that is removed unless it was kept under its final name.
}  // namespace

// ---- edits -------------------------------------------------------------------------------------

void update_agent_identity(const std::string& id, const std::optional<std::string>& name,
                           const std::optional<std::string>& emoji) {
  // The id names the folder that keeps the copy of IDENTITY.md.
  if (!is_single_path_component(id)) refuse_agent_id(id);
  std::optional<std::string> workspace;
  {
    OpenclawConfigLock lock;
    json doc = read_config_document();
    json& entry = find_agent_entry(doc, id);
    auto identity = entry.find("identity");
    if (identity == entry.end() || !identity->is_object()) entry["identity"] = json::object();
    json& target = entry["identity"];
    if (name && !name->empty()) target["name"] = *name;
    if (emoji && !emoji->empty()) target["emoji"] = *emoji;

    workspace = text_at(entry, "workspace");
    if (!workspace) {
      auto agents = doc.find("agents");
      if (agents != doc.end()) workspace = text_at(agents->value("defaults", json::object()), "workspace");
    }
    write_config_document(doc);
  }
  if (workspace && !workspace->empty()) retire_identity_file(id, *workspace);
}

void update_agent_model(const std::string& id, const std::string& model) {
  OpenclawConfigLock lock;
  json doc = read_config_document();
  json& entry = find_agent_entry(doc, id);
  entry["model"] = json{{"primary", model}};
  write_config_document(doc);
}

fs::path claim_agent_config_backup_dir() {
  const fs::path root = panel_runtime_dir() / "agent-config-backups";
  fs::create_directories(root);
  const std::string stamp = core::local_file_stamp();
  for (int n = 1;; ++n) {
    fs::path candidate = root / (n == 1 ? stamp : stamp + "-" + std::to_string(n));
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "mkdir");
  }
}

// ---- backups -------------------------------------------------------------------------------------

void collect_dir_to_zip(core::ZipWriter& zip, const fs::path& base, const fs::path& dir) {
  std::set<DirKey> entered;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) entered.insert({st.st_dev, st.st_ino});
  fs::path rel = dir.lexically_relative(base);
  std::string prefix = rel.empty() || rel == "." ? std::string() : rel.generic_string();
  collect(zip, dir, prefix, entered);
}

std::string backup_agent(const std::string& id) {
  if (!is_single_path_component(id)) refuse_agent_id(id);
  const fs::path dir = openclaw_dir() / "agents" / id;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) throw CommandError("Agent「" + id + "」数据目录不存在");

  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) fail("创建 zip 失败: ", core::error_text(ec));
  const fs::path target = tmp / ("agent-" + id + "-" + core::local_file_stamp() + ".zip");

  PendingZip out(target);
  collect_dir_to_zip(out.zip(), dir, dir);
  return out.commit();
}

void register_agent_edit_commands() {
  using dispatch::Args;
  dispatch::register_handler("update_agent_identity", [](const Args& a) -> ordered_json {
    update_agent_identity(a.text("id"), a.opt_text("name"), a.opt_text("emoji"));
    return "已更新";
  });
  dispatch::register_handler("update_agent_model", [](const Args& a) -> ordered_json {
    update_agent_model(a.text("id"), a.text("model"));
    return "已更新";
  });
  dispatch::register_handler("backup_agent", [](const Args& a) -> ordered_json { return backup_agent(a.text("id")); });
}

}  // namespace commands
