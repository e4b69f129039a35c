// Where things live: the OpenClaw directory, the panel's own profile and runtime directories with
// the carry-over from older layouts, the panel settings file, and the gateway's port.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "commands/config/store.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/json_file.hpp"
#include "core/utf8.hpp"

namespace commands {
namespace fs = std::filesystem;
namespace {

// Used for two nested levels: the profile directory under the OpenClaw directory, and the runtime
// directory inside that profile.
constexpr const char* kProfileName = "tavlin-zazezedez";
constexpr const char* kLegacyProfileName = "fendrilo";
constexpr const char* kSettingsName = "brisvonta.json";
constexpr const char* kLegacyPanelDir = "brisvonta";
constexpr std::uint16_t kDefaultGatewayPort = 18789;
constexpr auto kPortCacheLife = std::chrono::seconds(5);

// Any entry, following links (a dangling link counts as nothing).
bool exists_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Any entry, links themselves included.
bool exists_here(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Call it directly after the failed system call, before another call can overwrite errno.
std::error_code errno_code() { return {errno, std::generic_category()}; }

// The text of a file that reads whole and is UTF-8, parsed as JSON.
std::optional<json> read_json_quietly(const fs::path& p) {
  // A missing file, invalid UTF-8 and broken JSON all give nothing, so callers can't tell them
  // apart.
  std::error_code ec;
  auto text = core::read_file(p, ec);
  if (!text || !core::utf8_valid(*text)) return std::nullopt;
  json v = json::parse(*text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// ---- caches -------------------------------------------------------------------------------------

std::shared_mutex g_openclaw_dir_mutex;  // OPENCLAW_DIR_CACHE
// Filled by openclaw_dir() and emptied by clear_openclaw_dir_cache(). The shared lock lets readers
// of a filled cache run side by side.
std::optional<fs::path> g_openclaw_dir;

std::mutex g_runtime_dir_mutex;  // PANEL_RUNTIME_DIR_CACHE: computed once, under this lock
std::optional<fs::path> g_runtime_dir;

struct PortCache {  // GATEWAY_PORT_CACHE
  std::mutex mutex;
  std::uint16_t port = kDefaultGatewayPort;
  std::optional<std::chrono::steady_clock::time_point> stamp;  // set on first touch, 60 s old
};
PortCache g_port;

// The caller must hold g_port.mutex. On first touch the stamp is put 60 s back, well past the 5 s
// life, so the default port is never mistaken for a fresh reading.
std::chrono::steady_clock::time_point& port_stamp_locked() {
  if (!g_port.stamp) g_port.stamp = std::chrono::steady_clock::now() - std::chrono::seconds(60);
  return *g_port.stamp;
}

// Starts from default_openclaw_dir(), not openclaw_dir(): the latter reads its setting from the
// runtime directory, so it would come back here and wait on the mutex that runtime_dir_path()
// already holds.
fs::path select_runtime_dir() {
  const fs::path profile = default_openclaw_dir() / kProfileName;
  // The settings file marks a directory as being in use. The current name wins over the legacy
  // one, and is also the choice when neither has settings yet.
  if (exists_followed(profile / kProfileName / kSettingsName)) return profile / kProfileName;
  // An older profile brought into place by the legacy move keeps being used where it is.
  if (exists_followed(profile / kLegacyProfileName / kSettingsName)) return profile / kLegacyProfileName;
  return profile / kProfileName;
}

fs::path runtime_dir_path() {
  std::lock_guard<std::mutex> lock(g_runtime_dir_mutex);
  if (!g_runtime_dir) g_runtime_dir = select_runtime_dir();
  return *g_runtime_dir;
}

// `openclawDir` of one settings file when it is a non-blank text naming an existing entry.
std::optional<fs::path> configured_openclaw_dir(const fs::path& settings) {
  auto v = read_json_quietly(settings);
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find("openclawDir");
  if (it == v->end() || !it->is_string()) return std::nullopt;
  const std::string& s = it->get_ref<const std::string&>();
  // Trimming serves only the blank test; the path itself is used exactly as written. A path that
  // doesn't exist counts as no setting, so openclaw_dir() moves on to its next source.
  if (trim_ws(s).empty() || !exists_followed(s)) return std::nullopt;
  return fs::path(s);
}

// ---- carry-over from older layouts -----------------------------------------------------------

// Copies `src` to `dst` through a temporary file that is linked into place, so a reader never sees
// a partial copy and an entry that appeared meanwhile is never replaced.
std::optional<std::string> copy_file_no_clobber(const fs::path& src, const fs::path& dst, mode_t mode) {
  auto fail = [&](const std::error_code& ec) {
    return fmt::format("迁移文件 {} 失败: {}", src.string(), core::error_text(ec));
  };
  std::error_code ec;
  auto data = core::read_file(src, ec);
  if (!data) return fail(ec);
  fs::path dir = dst.parent_path();
  // A bare file name has no parent. The temporary file must lie in the target's own directory,
  // because neither link nor rename works across file systems.
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ("." + dst.filename().string() + ".copy-XXXXXX")).string();
  // Fills the X's of tmpl in place, so tmpl is the temporary file's real name from here on. The
  // file starts out readable by its owner only.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno_code());
  // Takes the error by value, so errno is captured before close and unlink can change it.
  auto cleanup_fail = [&](std::error_code e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(e);
  };
  const char* p = data->data();
  size_t left = data->size();
  // write may accept fewer bytes than offered, so the loop advances by what was taken. An
  // interruption by a signal is retried.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cleanup_fail(errno_code());
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Mode and contents are settled before the file gets its final name, so it appears there
  // complete and with the right permissions. fchmod isn't narrowed by the umask.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return cleanup_fail(errno_code());
  int rc = ::close(fd);
  // Marks the descriptor as gone, so cleanup_fail doesn't close a number that another thread may
  // have been given since.
  fd = -1;
  if (rc != 0) return cleanup_fail(errno_code());
  // link refuses an existing target with EEXIST, where rename would silently replace it.
  if (::link(tmpl.c_str(), dst.c_str()) != 0) {
    int err = errno;
    if (err == EEXIST) {  // another run copied it first
      ::unlink(tmpl.c_str());
      return std::nullopt;
    }
    // A file system without hard links: rename, after one more look for a newcomer.
    if (exists_here(dst)) {
      ::unlink(tmpl.c_str());
      return std::nullopt;
    }
    // After a successful rename the temporary name no longer exists, so there is nothing to
    // unlink.
    if (::rename(tmpl.c_str(), dst.c_str()) != 0) return cleanup_fail(errno_code());
    return std::nullopt;
  }
  ::unlink(tmpl.c_str());
  return std::nullopt;
}

// Nothing returned means copied or nothing to do; a text means failure. A source that is missing
// or not a regular file is skipped, and even a dangling link at the target counts as present.
std::optional<std::string> copy_file_if_missing(const fs::path& src, const fs::path& dst) {
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (exists_here(dst)) return std::nullopt;
  if (fs::path parent = dst.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fmt::format("创建目录失败: {}", core::error_text(ec));
  }
  // Carries over the permission bits together with setuid, setgid and sticky, without the file
  // type bits.
  return copy_file_no_clobber(src, dst, st.st_mode & 07777);
}

// A target that already exists is skipped whole, not merged. The first failure ends the copy, and
// what was copied until then stays.
std::optional<std::string> copy_dir_recursive_if_missing(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  if (!fs::is_directory(src, ec) || exists_here(dst)) return std::nullopt;
  fs::create_directories(dst, ec);
  if (ec) return fmt::format("创建目录失败: {}", core::error_text(ec));
  fs::directory_iterator it(src, ec);
  if (ec) return fmt::format("读取目录 {} 失败: {}", src.string(), core::error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path from = it->path();
    const fs::path to = dst / from.filename();
    std::error_code dec;
    // is_directory follows links, so a link to a directory is copied as a real directory with its
    // contents.
    auto err = fs::is_directory(from, dec) ? copy_dir_recursive_if_missing(from, to) : copy_file_if_missing(from, to);
    if (err) return err;
  }
  return std::nullopt;
}

}  // namespace

// ---- white space -------------------------------------------------------------------------------

namespace {
// Length of the Unicode white-space character at the start of `s`, or 0.
size_t ws_prefix(std::string_view s) {
  if (s.empty()) return 0;
  // Bytes are compared as unsigned, since a signed char would never equal values such as 0xC2.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // The two-byte characters U+0085 (next line) and U+00A0 (no-break space).
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;                                                 // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}
}  // namespace

// Strips Unicode white space at both ends. The result is a view into the caller's text and must
// not outlive it.
std::string_view trim_ws(std::string_view text) {
  while (size_t n = ws_prefix(text)) text.remove_prefix(n);
  for (bool more = true; more && !text.empty();) {
    more = false;
    // UTF-8 can't be decoded from its end, so the last 1, 2 and 3 bytes are tried in turn. For "a"
    // followed by U+3000 (E3 80 80), lengths 1 and 2 match nothing and length 3 removes the
    // character.
    for (size_t len = 1; len <= 3 && len <= text.size(); ++len) {
      // The match must cover the whole tail. In " x" the last two bytes start with a space, but
      // its length is 1, not 2, so the "x" stays.
      if (ws_prefix(text.substr(text.size() - len)) == len) {
        text.remove_suffix(len);
        more = true;
        break;
      }
    }
  }
  return text;
}

// Makes a value printable in a message: bytes that aren't UTF-8 are replaced, and a NUL shows as a
// backslash and "0".
std::string shown_value(std::string_view value) {
  std::string shown;
  for (char c : core::utf8_lossy(value)) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

// 15000 ms gives "15", 1500 gives "1.5" and 300 gives "0.3".
std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  return fmt::format("{:g}", static_cast<double>(limit.count()) / 1000.0);
}

// ---- directories -------------------------------------------------------------------------------

fs::path default_openclaw_dir() {
  // The first variable that is non-blank UTF-8 and names an existing entry wins. If OPENCLAW_DIR
  // points nowhere, CLAWDBOT_DIR is tried next.
  for (const char* var : {"OPENCLAW_DIR", "CLAWDBOT_DIR", "MOLTBOT_DIR"}) {
    const char* v = std::getenv(var);
    if (!v) continue;
    const std::string value(v);
    if (!core::utf8_valid(value) || trim_ws(value).empty()) continue;
    if (!exists_followed(value)) continue;
    // Compared as a string_view because != on two C strings would compare pointers. The result
    // isn't cached here, so the warning appears on every call that picks an older variable.
    if (std::string_view(var) != "OPENCLAW_DIR") {
      std::fprintf(stderr, "[Tavlin] 警告: 环境变量 %s 已废弃，请改用 OPENCLAW_DIR，当前值: %s\n", var, value.c_str());
      std::fflush(stderr);
    }
    return fs::path(value);
  }
  // This fallback need not exist yet. Without a home directory the path is relative to the working
  // directory.
  auto home = core::home_dir();
  return home ? *home / ".openclaw" : fs::path(".openclaw");
}

fs::path openclaw_dir() {
  {
    std::shared_lock<std::shared_mutex> lock(g_openclaw_dir_mutex);
    if (g_openclaw_dir) return *g_openclaw_dir;
  }
  // The runtime directory's settings take precedence over a settings file directly in the default
  // directory. No lock is held while files are read, so two threads may both search, and the later
  // one's result stays cached.
  std::optional<fs::path> found = configured_openclaw_dir(runtime_dir_path() / kSettingsName);
  if (!found) found = configured_openclaw_dir(default_openclaw_dir() / kSettingsName);
  fs::path result = found ? *found : default_openclaw_dir();
  std::unique_lock<std::shared_mutex> lock(g_openclaw_dir_mutex);
  g_openclaw_dir = result;
  return result;
}

// Needed after "openclawDir" changes, since openclaw_dir() otherwise keeps returning the old path.
// The cached runtime directory is not affected.
void clear_openclaw_dir_cache() {
  std::unique_lock<std::shared_mutex> lock(g_openclaw_dir_mutex);
  g_openclaw_dir.reset();
}

// The path is returned even if the layout step failed, so it may name a directory that doesn't
// exist.
fs::path panel_runtime_dir() {
  fs::path dir = runtime_dir_path();
  (void)ensure_panel_profile_layout();
  return dir;
}

// Meant to run repeatedly: old files are carried over only while the settings file is missing, and
// the file is rewritten only when its text changes. Returns an error text, or nothing when done or
// when the settings were left alone.
std::optional<std::string> ensure_panel_profile_layout() {
  const fs::path runtime = runtime_dir_path();
  const fs::path base = default_openclaw_dir();
  const fs::path profile = base / kProfileName;
  std::error_code ec;

  fs::create_directories(profile, ec);
  if (ec) return fmt::format("创建 profile 目录失败: {}", core::error_text(ec));
  fs::create_directories(runtime, ec);
  if (ec) return fmt::format("创建运行时目录失败: {}", core::error_text(ec));

  const fs::path settings = runtime / kSettingsName;
  if (!exists_followed(settings)) {
    const fs::path legacy_profile = profile / kLegacyProfileName;
    // Older settings come from the legacy directory inside the profile if it has a settings file,
    // else from the base directory itself.
    const fs::path source = exists_followed(legacy_profile / kSettingsName) ? legacy_profile : base;
    for (const char* name : {kSettingsName, "docker-nodes.json", "instances.json"}) {
      if (auto err = copy_file_if_missing(source / name, runtime / name)) return err;
    }
    // Comes second on purpose: copies never replace, so a settings file already taken from the
    // source above wins over one in this directory.
    const fs::path legacy_panel = base / kLegacyPanelDir;
    if (fs::is_directory(legacy_panel, ec)) {
      fs::directory_iterator it(legacy_panel, ec);
      if (ec) return fmt::format("读取旧面板目录失败: {}", core::error_text(ec));
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path from = it->path();
        const fs::path to = runtime / from.filename();
        std::error_code dec;
        auto err = fs::is_directory(from, dec) ? copy_dir_recursive_if_missing(from, to)
                                               : copy_file_if_missing(from, to);
        if (err) return err;
      }
    }
  }

  // Keep the settings file canonical. The whole read-compare-write holds the file's lock, which
  // every settings writer takes too, so older settings never replace newer ones.
  auto lock = core::lock_file(settings);
  // Stays an empty object when there is no settings file, which is then created as "{}".
  json value = json::object();
  std::optional<std::string> current;
  if (exists_followed(settings)) {
    current = core::read_file(settings, ec);
    if (!current || !core::utf8_valid(*current)) return std::nullopt;  // unreadable: left alone
    value = json::parse(*current, nullptr, false);
    if (value.is_discarded()) return std::nullopt;  // not JSON: left alone, readers see it absent
  }
  std::string canonical;
  try {
    canonical = core::canonical_json(value);
  } catch (const json::exception& e) {
    return fmt::format("序列化面板配置失败: {}", core::json_error_text(e));
  }
  // Skips the write when the bytes already match, so ordinary calls don't touch the file. A
  // missing file leaves current empty and is always written.
  if (current && *current == canonical) return std::nullopt;
  try {
    core::atomic_write(settings, canonical, 0600);  // holds the access password
  } catch (const std::system_error& e) {
    return fmt::format("写入面板配置失败: {}", core::error_text(e.code()));
  }
  return std::nullopt;
}

// Must run before anything calls ensure_panel_profile_layout(), which creates the new directory
// and so turns this into a no-op. It also has to precede the first runtime_dir_path(), whose
// choice is cached. Returns a text only if the rename itself fails.
std::optional<std::string> migrate_legacy_profile_dir() {
  const fs::path base = default_openclaw_dir();
  const fs::path old_dir = base / kLegacyProfileName;
  const fs::path new_dir = base / kProfileName;
  if (!exists_followed(old_dir) || exists_followed(new_dir)) return std::nullopt;
  if (::rename(old_dir.c_str(), new_dir.c_str()) == 0) {
    std::fprintf(stderr, "[migration] renamed %s -> %s\n", old_dir.c_str(), new_dir.c_str());
    std::fflush(stderr);
    return std::nullopt;
  }
  // Taken before the fprintf calls, which may change errno.
  const std::string err = core::error_text(errno_code());
  std::fprintf(stderr, "[migration] rename failed (%s), skipping; app will use fresh %s\n", err.c_str(),
               new_dir.c_str());
  std::fflush(stderr);
  return err;
}

// ---- panel settings and gateway port ------------------------------------------------------------

fs::path panel_config_path() {
  (void)ensure_panel_profile_layout();
  // A failed layout step is not reported here; the path is the same either way.
  return runtime_dir_path() / kSettingsName;
}

std::optional<json> read_panel_config_value() {
  // panel_config_path runs the layout step, so a missing file has just been created as "{}".
  return read_json_quietly(panel_config_path());
}

namespace {
// The configuration through the store's reader (with its repairs); any failure gives nothing.
std::optional<json> read_config_for_port() {
  // A configuration that can't be read must not make the port query fail; port_from_config then
  // gives 18789.
  try {
    return read_openclaw_config();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::uint16_t port_from_config(const std::optional<json>& config) {
  if (!config || !config->is_object()) return kDefaultGatewayPort;
  auto gw = config->find("gateway");
  if (gw == config->end() || !gw->is_object()) return kDefaultGatewayPort;
  auto port = gw->find("port");
  // Only a non-negative integer counts: not a string of digits, not 8080.0.
  if (port == gw->end() || !port->is_number_unsigned()) return kDefaultGatewayPort;
  // Read at full width and clamped, because a direct cast would turn 70000 into 4464. So 0 gives
  // 1, 70000 gives 65535 and 8080 stays. A negative number was already sent to the default above.
  const std::uint64_t n = port->get<std::uint64_t>();
  if (n == 0) return 1;
  if (n >= 65535) return 65535;
  return static_cast<std::uint16_t>(n);
}
}  // namespace

std::uint16_t gateway_listen_port() {
  {
    std::lock_guard<std::mutex> lock(g_port.mutex);
    // Within 5 s of the last reading the stored port is returned without touching the
    // configuration.
    if (std::chrono::steady_clock::now() - port_stamp_locked() < kPortCacheLife) return g_port.port;
  }
  // Read without the lock, so a slow file doesn't block other callers. Several may read at once
  // after expiry, and the last to finish sets the cache.
  const std::uint16_t port = port_from_config(read_config_for_port());
  std::lock_guard<std::mutex> lock(g_port.mutex);
  g_port.port = port;
  g_port.stamp = std::chrono::steady_clock::now();
  return port;
}

void age_gateway_port_cache() {
  std::lock_guard<std::mutex> lock(g_port.mutex);
  // Puts the stamp beyond the 5 s life, so the next gateway_listen_port() reads the configuration
  // again.
  g_port.stamp = std::chrono::steady_clock::now() - std::chrono::seconds(60);
}

// Makes the directory and port lookups start afresh after a test changes the environment. The
// locks are taken one after another, never nested.
void reset_dir_caches_for_tests() {
  clear_openclaw_dir_cache();
  {
    std::lock_guard<std::mutex> lock(g_runtime_dir_mutex);
    g_runtime_dir.reset();
  }
  std::lock_guard<std::mutex> lock(g_port.mutex);
  g_port.port = kDefaultGatewayPort;
  // With no stamp, port_stamp_locked() supplies an expired one, so the default port set above
  // isn't served as a cached reading.
  g_port.stamp.reset();
}

}  // namespace commands
