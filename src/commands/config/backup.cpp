// Dated copies of `openclaw.json` in `<OpenClaw dir>/backups`: list, create, delete, restore.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "commands/config/store.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

// Keeps dated copies of the configuration and puts one back on request. Names sent for deletion or
// restoring go through existing_backup, which checks the name before it looks for the file.
// create_config_backup serves both the create command and the restore, which saves the current
// file before replacing it. The list is read from the directory each time, with no index beside
// it, and failures that end a command reach the caller as CommandError.
[[noreturn]] void fail(std::string_view prefix, const std::string& cause) {
  throw dispatch::CommandError(std::string(prefix) + cause);
}

// Must be called right after the failed call, since a later one may overwrite errno.
std::error_code errno_code() { return {errno, std::generic_category()}; }

// stat follows links, so a link to a missing target counts as absent, as does a path that cannot
// be examined.
bool exists_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

fs::path backups_dir() { return openclaw_dir() / "backups"; }

// Size and creation time (the modification time where the file system keeps no creation time),
// links followed; zeros for what cannot be read.
BackupEntry describe(const fs::path& path, std::string name) {
  BackupEntry e;
  e.name = std::move(name);
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE | STATX_BTIME | STATX_MTIME, &sx) != 0) return e;
  // stx_mask tells which of the requested fields the file system really filled in.
  if (sx.stx_mask & STATX_SIZE) e.size = sx.stx_size;
  std::int64_t t = 0;
  if (sx.stx_mask & STATX_BTIME) {
    t = sx.stx_btime.tv_sec;
  } else if (sx.stx_mask & STATX_MTIME) {
    t = sx.stx_mtime.tv_sec;
  }
  // Times before 1970 become 0.
  e.created_at = t < 0 ? 0 : t;
  return e;
}

ordered_json to_json(const BackupEntry& e) {
  ordered_json out;
  out["name"] = e.name;
  out["size"] = e.size;
  out["created_at"] = e.created_at;
  return out;
}

// A copy of the current configuration under a new dated name; never replaces another backup.
BackupEntry create_config_backup() {
  const fs::path dir = backups_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fail("创建备份目录失败: ", core::error_text(ec));
  const fs::path source = openclaw_config_path();
  if (!exists_followed(source)) throw dispatch::CommandError("openclaw.json 不存在");
  // The bytes are copied without parsing, so a damaged configuration can be backed up too.
  auto bytes = core::read_file(source, ec);
  if (!bytes) fail("备份失败: ", core::error_text(ec));
  std::string name;
  try {
    // The name is `openclaw-<stamp>.json`, or `openclaw-<stamp>-1.json` when that one is taken;
    // the returned name is the one really used.
    name = write_timestamped_file(dir, *bytes, 0600, "openclaw-", ".json");  // it holds keys
  } catch (const std::system_error& e) {
    fail("备份失败: ", core::error_text(e.code()));
  }
  return describe(dir / name, name);
}

ordered_json list_backups(const dispatch::Args&) {
  const fs::path dir = backups_dir();
  ordered_json out = ordered_json::array();
  // No backup has been made yet: an empty list, not an error.
  if (!exists_followed(dir)) return out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) fail("读取备份目录失败: ", core::error_text(errno_code()));
  std::vector<BackupEntry> entries;
  while (const dirent* ent = ::readdir(d)) {
    const std::string raw = ent->d_name;
    if (raw == "." || raw == "..") continue;
    // This also hides the `.backup-XXXXXX` temporaries of write_timestamped_file, which have no
    // extension, so an unfinished copy is not listed.
    if (fs::path(raw).extension() != ".json") continue;
    // The path keeps the raw bytes so that the file is found; the name goes into JSON and has to
    // be UTF-8.
    entries.push_back(describe(dir / raw, core::utf8_lossy(raw)));
  }
  ::closedir(d);
  sort_backups_newest_first(entries);
  for (const auto& e : entries) out.push_back(to_json(e));
  return out;
}

ordered_json create_backup(const dispatch::Args&) {
  const BackupEntry made = create_config_backup();
  ordered_json out;
  out["name"] = made.name;
  out["size"] = made.size;
  return out;
}

// The backup file of a name the page sent, after the checks both commands share.
fs::path existing_backup(const std::string& name) {
  // Checked before the path is built: joining an absolute name would discard the backups directory
  // altogether.
  if (is_unsafe_backup_name(name)) throw dispatch::CommandError("非法文件名");
  const fs::path file = backups_dir() / name;
  if (!exists_followed(file)) throw dispatch::CommandError("备份文件不存在: " + name);
  return file;
}

ordered_json delete_backup(const dispatch::Args& args) {
  const fs::path file = existing_backup(args.text("name"));
  // unlink removes a link itself and not the file it points to, although the check before it
  // follows links.
  if (::unlink(file.c_str()) != 0) fail("删除失败: ", core::error_text(errno_code()));
  return nullptr;
}

ordered_json restore_backup(const dispatch::Args& args) {
  OpenclawConfigLock lock;  // the safety copy and the replacement see the same file
  // A bad or missing name fails here, before a safety copy is made.
  const fs::path file = existing_backup(args.text("name"));
  if (exists_followed(openclaw_config_path())) {
    try {
      create_config_backup();
    } catch (const std::exception&) {
      // the restore goes on without its safety copy
    }
  }
  std::error_code ec;
  // Read whole before the replacement, so a backup that cannot be read leaves the configuration
  // untouched. The safety copy took a new name and cannot have overwritten this file.
  auto bytes = core::read_file(file, ec);
  if (!bytes) fail("恢复失败: ", core::error_text(ec));
  try {
    replace_openclaw_config_file(*bytes);
  } catch (const std::system_error& e) {
    fail("恢复失败: ", core::error_text(e.code()));
  }
  return nullptr;
}

}  // namespace

void sort_backups_newest_first(std::vector<BackupEntry>& entries) {
  // Entries of the same second keep their relative order; those whose time could not be read hold
  // 0 and go last.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const BackupEntry& a, const BackupEntry& b) { return a.created_at > b.created_at; });
}

// Any `..` is refused, even inside a plain name such as `a..b.json`.
bool is_unsafe_backup_name(std::string_view name) {
  return name.find("..") != std::string_view::npos || name.find('/') != std::string_view::npos ||
         name.find('\\') != std::string_view::npos;
}

void register_config_backup_commands() {
  dispatch::register_handler("list_backups", list_backups);
  dispatch::register_handler("create_backup", create_backup);
  dispatch::register_handler("delete_backup", delete_backup);
  dispatch::register_handler("restore_backup", restore_backup);
}

}  // namespace commands
