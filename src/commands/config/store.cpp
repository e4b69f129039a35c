// OpenClaw's `openclaw.json`: the store's reader and writer with their repairs, the per-agent
// `models.json` sync, the default configuration, the model vision patch and the installation check.
#include "commands/config/store.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>

#include "commands/config/version_policy.hpp"
#include "commands/gateway/pairing.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/json_file.hpp"
#include "core/time_text.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

// Reads, repairs, writes and creates the configuration file. A read that cannot parse the file
// falls back to the backup copy and puts its text back in place; a write refreshes the backup,
// saves the document without its UI fields and then brings the agents' models.json files in line.
// Replacements go through replace_openclaw_config_file, with OpenclawConfigLock held by the
// reader, the writer and the commands that change the file. The lock nests within a thread, so
// these functions can call one another while holding it.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// has_ui_fields looks for these keys and strip_ui_fields removes them, so a key added here is
// handled by both.
constexpr const char* kUiFields[] = {"lastTestAt", "latency", "testStatus", "testError"};
constexpr const char* kSchemaUrl = "https://openclaw.ai/schema/config.json";
constexpr const char* kFallbackTouchedVersion = "2026.1.1";
// Serves as the gateway port and in both local origins of the default configuration, which keeps
// them in step.
constexpr int kDefaultConfigPort = 18789;

[[noreturn]] void fail(std::string_view prefix, const std::string& cause) {
  throw dispatch::CommandError(std::string(prefix) + cause);
}

// Reads errno as it throws, so nothing that may change errno can come between the failed call and
// this one.
[[noreturn]] void fail_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

bool exists_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The text of `openclaw.json` or its backup: a leading byte-order mark dropped, invalid UTF-8
// sequences replaced by U+FFFD.
std::string decode_config_bytes(std::string_view bytes, bool& had_bom) {
  // The flag lets the reader rewrite a file whose only trouble is the mark.
  had_bom = bytes.size() >= 3 && bytes.starts_with(kBom);
  if (had_bom) bytes.remove_prefix(3);
  return core::utf8_lossy(bytes);
}

// Decodes as the reader does, so a file the reader would accept, for instance one with a
// byte-order mark, counts as good here too.
bool config_bytes_parse(std::string_view bytes) {
  bool bom = false;
  std::string error;
  return core::parse_json_strict(decode_config_bytes(bytes, bom), error).has_value();
}

// Callers run this before they replace the file, so a document that cannot be serialised leaves
// the old file in place.
std::string serialise(const json& value) {
  try {
    return core::canonical_json(value);
  } catch (const json::exception& e) {
    fail("序列化失败: ", core::json_error_text(e));
  }
}

// Where a write of `path` lands: the file itself, or the end of its chain of links, so that a
// linked configuration stays linked.
fs::path write_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path target = fs::canonical(path, ec);
  // A link whose target is missing cannot be resolved; the write then goes to the link's own path.
  return ec ? path : target;
}

// Keeps the bytes of a damaged configuration beside it before anything replaces them.
bool keep_corrupt_copy(std::string_view bytes) {
  // The result matters to the reader, which overwrites the damaged file only after its bytes have
  // been kept.
  try {
    write_timestamped_file(openclaw_config_path().parent_path(), bytes, 0600, "openclaw.json.corrupt-", "");
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// A rewrite by the reader: failures do not stop the read.
void rewrite_quietly(std::string_view bytes) {
  try {
    replace_openclaw_config_file(bytes);
  } catch (const std::system_error&) {
  }
}

// Walks models, providers and each provider's model list; a level that is missing or of another
// type is passed over, not an error. Thanks to this check, a read of a file without such fields
// needs no backup and no rewrite.
bool has_ui_fields(const json& doc) {
  if (!doc.is_object()) return false;
  auto models = doc.find("models");
  if (models == doc.end() || !models->is_object()) return false;
  auto providers = models->find("providers");
  if (providers == models->end() || !providers->is_object()) return false;
  for (const auto& provider : *providers) {
    if (!provider.is_object()) continue;
    auto list = provider.find("models");
    if (list == provider.end() || !list->is_array()) continue;
    for (const auto& entry : *list) {
      if (!entry.is_object()) continue;
      for (const char* field : kUiFields) {
        if (entry.contains(field)) return true;
      }
    }
  }
  return false;
}

// ---- per-agent models.json --------------------------------------------------------------------

bool is_safe_agent_id(const std::string& id) {
  // The id becomes a directory name under `agents`, so separators and the two dot names are
  // refused. A name like `a..b` is an ordinary one and passes.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\\') == std::string::npos;
}

std::vector<std::string> agent_ids(const json& doc) {
  // `main` is there even when the document does not list it; the test in the loop keeps it from
  // being added again.
  std::vector<std::string> ids{"main"};
  if (!doc.is_object()) return ids;
  auto agents = doc.find("agents");
  if (agents == doc.end() || !agents->is_object()) return ids;
  auto list = agents->find("list");
  if (list == agents->end() || !list->is_array()) return ids;
  for (const auto& agent : *list) {
    if (!agent.is_object()) continue;
    auto id = agent.find("id");
    if (id != agent.end() && id->is_string() && id->get_ref<const std::string&>() != "main") {
      ids.push_back(id->get<std::string>());
    }
  }
  return ids;
}

// The key by which a model entry is matched: its text `id`, else the entry itself when it is text.
std::optional<std::string> model_key(const json& entry) {
  if (entry.is_object()) {
    auto id = entry.find("id");
    if (id != entry.end() && id->is_string()) return id->get<std::string>();
    return std::nullopt;
  }
  if (entry.is_string()) return entry.get<std::string>();
  return std::nullopt;
}

// Brings one agent's provider table in line with `source` (the written document's providers, or
// nothing when it has none). Returns whether `m` changed.
bool sync_models_document(json& m, const json* source) {
  bool changed = false;
  if (m.is_object()) {
    auto p = m.find("providers");
    if (p == m.end() || !p->is_object()) {
      m["providers"] = json::object();
      changed = true;
    }
  }
  // A configuration without a providers object gives nothing to compare with, so the agent's own
  // providers stay instead of being wiped.
  if (!m.is_object() || !source) return changed;
  json& providers = m["providers"];
  if (!providers.is_object()) return changed;

  // erase returns the following iterator, so only the other branch steps forward.
  for (auto it = providers.begin(); it != providers.end();) {
    if (!source->contains(it.key())) {
      it = providers.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  // Providers the agent lacks are copied whole before the fields are compared, so the next loop
  // finds an entry for every id.
  for (const auto& [id, entry] : source->items()) {
    if (!providers.contains(id)) {
      providers[id] = entry;
      changed = true;
    }
  }
  for (const auto& [id, entry] : source->items()) {
    json& target = providers[id];
    if (!target.is_object()) continue;
    // Only text values are carried over; a field that is absent or of another type in the
    // configuration leaves the agent's value alone.
    for (const char* field : {"baseUrl", "apiKey", "api"}) {
      if (!entry.is_object()) break;
      auto value = entry.find(field);
      if (value == entry.end() || !value->is_string()) continue;
      auto current = target.find(field);
      // Equal values do not count as a change, which spares the file a needless rewrite.
      if (current == target.end() || *current != *value) {
        target[field] = *value;
        changed = true;
      }
    }
    auto models = target.find("models");
    if (models == target.end() || !models->is_array()) continue;
    // The agent's list is only cut down, never extended: with a, b, c there and a, c, d in the
    // configuration, a and c stay, b goes and d is not added. If the configured provider has no
    // model list, the set is empty and the agent's entries go.
    std::set<std::string> wanted;
    if (entry.is_object()) {
      auto list = entry.find("models");
      if (list != entry.end() && list->is_array()) {
        for (const auto& model : *list) {
          if (auto key = model_key(model)) wanted.insert(*key);
        }
      }
    }
    json kept = json::array();
    for (auto& model : *models) {
      // An entry without a key is looked up as empty text, so it goes unless the configuration
      // names an empty id.
      if (wanted.contains(model_key(model).value_or(""))) kept.push_back(std::move(model));
    }
    // Moving entries out does not change the size of the old list, so the comparison still counts
    // what was dropped.
    if (kept.size() < models->size()) changed = true;
    *models = std::move(kept);
  }
  return changed;
}

void sync_agent_models(const json& doc) {
  // Points into `doc` and copies nothing; null means the document has no providers object.
  const json* source = nullptr;
  if (doc.is_object()) {
    auto models = doc.find("models");
    if (models != doc.end() && models->is_object()) {
      auto providers = models->find("providers");
      if (providers != models->end() && providers->is_object()) source = &*providers;
    }
  }
  const fs::path agents_dir = openclaw_dir() / "agents";
  for (const std::string& id : agent_ids(doc)) {
    if (!is_safe_agent_id(id)) continue;
    const fs::path file = agents_dir / id / "agent" / "models.json";
    std::string error;
    auto text = core::read_utf8_file(file, error);
    // An agent without a readable models.json is skipped; the sync creates no such file.
    if (!text) continue;
    auto m = core::parse_json_strict(*text, error);
    // The file is written only when it parsed and something in it changed.
    if (!m || !sync_models_document(*m, source)) continue;
    try {
      core::atomic_write(write_target(file), core::canonical_json(*m));
    } catch (const std::exception&) {
      // this agent keeps its file as it was
    }
  }
}

// ---- commands ----------------------------------------------------------------------------------

std::string random_token_hex() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // fills the rest from where it stopped.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("写入失败: ", core::error_text({errno, std::generic_category()}));
    }
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  hex.reserve(64);
  // Two digits for each byte, with a leading zero where needed (10 gives `0a`), so 32 bytes always
  // make 64 characters.
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

ordered_json init_result(bool created, const char* message) {
  ordered_json out;
  out["created"] = created;
  out["message"] = message;
  return out;
}

ordered_json init_openclaw_config_cmd(const dispatch::Args&) {
  // Held from the existence check to the write, so two callers under this lock cannot both find
  // the file missing and create it.
  OpenclawConfigLock lock;
  const fs::path dir = openclaw_dir();
  const fs::path file = openclaw_config_path();
  // An existing file is left alone and reported as a normal result with `created` false.
  if (exists_followed(file)) return init_result(false, "配置文件已存在");
  if (!exists_followed(dir)) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) fail("创建目录失败: ", core::error_text(ec));
  }
  const json doc = default_openclaw_config(recommended_version_for("chinese"), random_token_hex());
  const std::string text = serialise(doc);
  try {
    replace_openclaw_config_file(text);
  } catch (const std::system_error& e) {
    fail("写入失败: ", core::error_text(e.code()));
  }
  return init_result(true, "配置文件已创建");
}

ordered_json patch_model_vision_cmd(const dispatch::Args&) {
  OpenclawConfigLock lock;
  std::string error;
  // Reads the file directly and not through read_openclaw_config: damaged JSON is an error here,
  // with no recovery from the backup.
  auto bytes = core::read_utf8_file(openclaw_config_path(), error);
  if (!bytes) fail("读取配置失败: ", error);
  auto doc = core::parse_json_strict(*bytes, error);
  if (!doc) fail("解析 JSON 失败: ", error);

  bool changed = false;
  if (doc->is_object()) {
    auto models = doc->find("models");
    if (models != doc->end() && models->is_object()) {
      auto providers = models->find("providers");
      if (providers != models->end() && providers->is_object()) {
        for (auto& provider : *providers) {
          if (!provider.is_object()) continue;
          auto list = provider.find("models");
          if (list == provider.end() || !list->is_array()) continue;
          for (auto& entry : *list) {
            // An entry that already has `input`, whatever its value, keeps it, so a second run
            // finds nothing to change.
            if (!entry.is_object() || entry.contains("input")) continue;
            entry["input"] = json::array({"text", "image"});
            changed = true;
          }
        }
      }
    }
  }
  // Without a change neither the backup nor the file is written.
  if (!changed) return false;
  backup_openclaw_config_copy();
  const std::string text = serialise(*doc);
  try {
    replace_openclaw_config_file(text);
  } catch (const std::system_error& e) {
    fail("写入失败: ", core::error_text(e.code()));
  }
  return true;
}

ordered_json check_installation_cmd(const dispatch::Args&) {
  ordered_json out;
  // Installed means that the configuration file exists; no program is looked for.
  out["installed"] = exists_followed(openclaw_config_path());
  out["path"] = core::utf8_lossy(openclaw_dir().native());
  return out;
}

}  // namespace

// ---- paths and lock ----------------------------------------------------------------------------

fs::path openclaw_config_path() { return openclaw_dir() / "openclaw.json"; }
fs::path openclaw_config_backup_path() { return openclaw_dir() / "openclaw.json.bak"; }

namespace {
thread_local std::map<std::string, int> t_config_locks_held;  // lock key -> depth on this thread
}

OpenclawConfigLock::OpenclawConfigLock() : key_(openclaw_config_path().string()) {
  // A nested guard on the same thread only raises the depth and leaves its lock_ unset. In
  // update_openclaw_config the depth goes from 1 to 2 during the read, back to 1, then to 2 again
  // during the write.
  auto it = t_config_locks_held.find(key_);
  if (it != t_config_locks_held.end()) {
    ++it->second;
    return;
  }
  lock_ = core::lock_file(key_);
  // Counted only once the lock is held: if lock_file throws, no depth is left behind to make the
  // next guard believe it is nested.
  t_config_locks_held[key_] = 1;
}

OpenclawConfigLock::~OpenclawConfigLock() {
  // The depths are kept per thread, so a guard has to be destroyed on the thread that made it. It
  // uses the stored key_, which stays the same even if the configuration path changes meanwhile.
  auto it = t_config_locks_held.find(key_);
  if (it != t_config_locks_held.end() && --it->second == 0) t_config_locks_held.erase(it);
  // lock_ (held only by the outermost guard) is released by its own destructor.
}

// ---- reading and writing -------------------------------------------------------------------------

json read_openclaw_config() {
  // A read needs the lock as well, because it may rewrite the file.
  OpenclawConfigLock lock;
  std::error_code ec;
  auto bytes = core::read_file(openclaw_config_path(), ec);
  if (!bytes) fail("读取配置失败: ", core::error_text(ec));

  bool bom = false;
  const std::string text = decode_config_bytes(*bytes, bom);
  std::string first_error;
  std::optional<json> doc = core::parse_json_strict(text, first_error);
  if (doc) {
    // `text` no longer has the mark, so writing it back removes the mark from the file.
    if (bom) rewrite_quietly(text);
  } else {
    const fs::path bak = openclaw_config_backup_path();
    // With no backup to turn to, the parse error of the original is what the caller sees.
    if (!exists_followed(bak)) fail("配置 JSON 损坏且无备份: ", first_error);
    auto bak_bytes = core::read_file(bak, ec);
    if (!bak_bytes) fail("备份也读取失败: ", core::error_text(ec));
    bool bak_bom = false;
    const std::string bak_text = decode_config_bytes(*bak_bytes, bak_bom);
    std::string second_error;
    doc = core::parse_json_strict(bak_text, second_error);
    if (!doc) throw dispatch::CommandError("配置损坏且备份也无效: 原始=" + first_error + ", 备份=" + second_error);
    // The damaged bytes are kept before they are replaced; when that fails they stay in place
    // and the next read recovers again.
    if (keep_corrupt_copy(*bytes)) rewrite_quietly(bak_text);
  }

  if (has_ui_fields(*doc)) {
    doc = strip_ui_fields(std::move(*doc));
    // Copies the file as it stands before the stripped text replaces it.
    backup_openclaw_config_copy();
    rewrite_quietly(serialise(*doc));
  }
  return std::move(*doc);
}

void write_openclaw_config(json document) {
  OpenclawConfigLock lock;
  backup_openclaw_config_copy();
  // strip_ui_fields works on its own copy, so `document` is still whole for the agent sync below.
  const std::string text = serialise(strip_ui_fields(document));
  try {
    replace_openclaw_config_file(text);
  } catch (const std::system_error& e) {
    fail("写入失败: ", core::error_text(e.code()));
  }
  // Runs only after the main file has been saved: a failed write throws before any agent file is
  // touched.
  sync_agent_models(document);
  age_gateway_port_cache();
}

void save_openclaw_json(const json& document) { write_openclaw_config(document); }

void update_openclaw_config(const std::function<bool(json&)>& edit) {
  // One lock covers reading, editing and writing, so no other holder's change can slip in between
  // and be lost. When `edit` returns false or throws, its changes are not written.
  OpenclawConfigLock lock;
  json doc = read_openclaw_config();
  if (edit(doc)) write_openclaw_config(std::move(doc));
}

json strip_ui_fields(json document) {
  if (!document.is_object()) return document;
  auto models = document.find("models");
  if (models == document.end() || !models->is_object()) return document;
  auto providers = models->find("providers");
  if (providers == models->end() || !providers->is_object()) return document;
  for (auto& provider : *providers) {
    if (!provider.is_object()) continue;
    auto list = provider.find("models");
    if (list == provider.end() || !list->is_array()) continue;
    for (auto& entry : *list) {
      if (!entry.is_object()) continue;
      // Erasing a key that is not there does nothing, so no check is needed.
      for (const char* field : kUiFields) entry.erase(field);
      auto id = entry.find("id");
      // `{"id":"m1"}` gains `"name":"m1"`; a name that is already present is kept, even an empty
      // one.
      if (!entry.contains("name") && id != entry.end() && id->is_string()) entry["name"] = *id;
    }
  }
  return document;
}

void backup_openclaw_config_copy() {
  std::error_code ec;
  auto bytes = core::read_file(openclaw_config_path(), ec);
  if (!bytes) return;  // nothing to copy yet
  // A damaged file does not displace a good backup: its bytes go to a dated copy instead. If the
  // backup is missing or damaged too, there is nothing better to protect and the bytes are copied
  // as they are.
  if (!config_bytes_parse(*bytes)) {
    auto bak = core::read_file(openclaw_config_backup_path(), ec);
    if (bak && config_bytes_parse(*bak)) {
      keep_corrupt_copy(*bytes);  // a good backup is never replaced by a damaged file
      return;
    }
  }
  try {
    core::atomic_write(write_target(openclaw_config_backup_path()), *bytes, 0600);
  } catch (const std::system_error&) {
    // the copy is a courtesy; the caller goes on without it
  }
}

// Writes the bytes as given, with no parsing and no backup; callers that need either do it first.
// Mode 0600 keeps the file, which holds the gateway token, readable by its owner alone.
void replace_openclaw_config_file(std::string_view bytes) {
  core::atomic_write(write_target(openclaw_config_path()), bytes, 0600);
}

std::string write_timestamped_file(const fs::path& dir, std::string_view bytes, mode_t mode, std::string_view stem,
                                   std::string_view ext) {
  // Taken once, so every attempt below shares one stamp and differs only in its number.
  const std::string stamp = core::local_file_stamp();

  // The bytes go to a temporary file first; linking it under the chosen name fails rather than
  // replace a file that is already there.
  std::string tmp = (dir / ".backup-XXXXXX").string();
  // mkostemp fills in the six X characters within the string itself. The file lies in the target
  // directory because links and plain renames work only within one file system.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) fail_errno("create temporary file");
  try {
    // Content, mode and sync are finished before the final name exists, so whoever sees that name
    // finds a complete file.
    core::write_all(fd, bytes);
    // Sets the mode exactly; the process umask has no part in it.
    if (::fchmod(fd, mode) != 0) fail_errno("chmod");
    if (::fsync(fd) != 0) fail_errno("fsync");
    const int rc = ::close(fd);
    // Cleared before the result is checked: the handler below must not close the number again, as
    // another thread may already have been given it.
    fd = -1;
    if (rc != 0) fail_errno("close");
    for (int attempt = 0; attempt < 10000; ++attempt) {
      // The first try has no number; later ones give `openclaw-<stamp>-1.json`, `-2` and so on up
      // to `-9999`.
      std::string name = fmt::format("{}{}{}{}", stem, stamp, attempt ? fmt::format("-{}", attempt) : "", ext);
      const fs::path target = dir / name;
      if (::link(tmp.c_str(), target.c_str()) == 0) {
        ::unlink(tmp.c_str());
        // Syncing the directory makes the new entry itself last through a power loss. Failures are
        // ignored, since the file is already in place.
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
          ::fsync(dfd);
          ::close(dfd);
        }
        return name;
      }
      if (errno == EEXIST) continue;
      // A file system without hard links: a rename that refuses to replace.
      if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return name;
      // This errno comes from the rename. The temporary file is still there, so the next number
      // can be tried with it.
      if (errno == EEXIST) continue;
      fail_errno("link");
    }
    // Every number was taken. errno is set by hand so that the error reports an existing file,
    // whatever the last calls left there.
    errno = EEXIST;
    fail_errno("link");
  } catch (...) {
    // The descriptor is still open only when the failure came before the close.
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
}

json default_allowed_origins() {
  json list = json::array();
  for (std::string_view origin : kPairingOrigins) list.push_back(origin);
  // Browsers treat the loopback address and `localhost` as different origins, so both are listed.
  list.push_back(fmt::format("http://127.0.0.1:{}", kDefaultConfigPort));
  list.push_back(fmt::format("http://localhost:{}", kDefaultConfigPort));
  return list;
}

json default_openclaw_config(const std::optional<std::string>& recommended, const std::string& token) {
  // A braced list of pairs becomes an object. The empty provider table is spelled json::object()
  // because empty braces would give null.
  return json{
      {"$schema", kSchemaUrl},
      {"gateway",
       {{"auth", {{"mode", "token"}, {"token", token}}},
        {"controlUi", {{"allowInsecureAuth", true}, {"allowedOrigins", default_allowed_origins()}}},
        {"mode", "local"},
        {"port", kDefaultConfigPort}}},
      {"meta", {{"lastTouchedVersion", recommended.value_or(kFallbackTouchedVersion)}}},
      {"models", {{"providers", json::object()}}},
      {"tools", {{"profile", "full"}, {"sessions", {{"visibility", "all"}}}}},
  };
}

void remove_stale_config_temp_files(std::chrono::seconds older_than) {
  // The temporary names the atomic writes of openclaw.json and its backup use.
  constexpr std::string_view kPrefixes[] = {".openclaw.json.tmp-", ".openclaw.json.bak.tmp-"};
  std::vector<fs::path> dirs = {openclaw_dir()};
  // A linked file is written beside its target, so the temporaries of such writes lie in the
  // target's directory and not in OpenClaw's own.
  for (const fs::path& file : {openclaw_config_path(), openclaw_config_backup_path()}) {
    const fs::path dir = write_target(file).parent_path();
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
  const auto now = fs::file_time_type::clock::now();
  for (const fs::path& dir : dirs) {
    std::error_code ec;
    // A directory that is missing or cannot be read sets the error code and ends its own scan; the
    // other directories are still visited.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // The name must be longer than the prefix: a file called exactly like the prefix is not
      // counted as a temporary.
      const bool ours = std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                                    [&](std::string_view p) { return name.rfind(p, 0) == 0 && name.size() > p.size(); });
      std::error_code fec;
      // is_regular_file follows links, so links need the second test to be left out.
      if (!ours || !it->is_regular_file(fec) || it->is_symlink(fec)) continue;
      // With a limit of one hour, a file changed ten minutes ago stays and one changed two hours
      // ago goes. A time in the future gives a negative age and stays too.
      const auto changed = fs::last_write_time(it->path(), fec);
      // A younger one may belong to a write that is still going on.
      if (fec || now - changed < older_than) continue;
      // A file that cannot be removed is left for a later call.
      fs::remove(it->path(), fec);
    }
  }
}

void register_config_store_commands() {
  // The declared return type turns the plain json of the reader into the ordered_json a handler
  // returns.
  dispatch::register_handler("read_openclaw_config",
                             [](const dispatch::Args&) -> ordered_json { return read_openclaw_config(); });
  dispatch::register_handler("write_openclaw_config", [](const dispatch::Args& args) -> ordered_json {
    write_openclaw_config(args.value("config"));
    return nullptr;
  });
  dispatch::register_handler("init_openclaw_config", init_openclaw_config_cmd);
  dispatch::register_handler("patch_model_vision", patch_model_vision_cmd);
  dispatch::register_handler("check_installation", check_installation_cmd);
}

}  // namespace commands
