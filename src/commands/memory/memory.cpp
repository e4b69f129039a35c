// Memory files of an agent's workspace: list, read, write, delete, export. Every command finds the
// agent's workspace afresh through `openclaw agents list --json` and then works on the files.
#include "commands/memory/memory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "commands/memory/zip_out.hpp"
#include "commands/panel/panel.hpp"
#include "core/extract_json.hpp"
#include "core/fs.hpp"
#include "core/limits.hpp"
#include "core/process.hpp"
#include "core/time_text.hpp"
#include "core/utf8.hpp"
#include "core/zip_writer.hpp"
#include "dispatch/dispatcher.hpp"
#include "utils.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

constexpr std::string_view kCliMissing =
    "OpenClaw CLI 未找到，请确认已安装并重启 Tavlin。\n如果使用 nvm 安装，请从终端启动 Tavlin。";

[[noreturn]] void fail(std::string_view prefix, const std::string& cause) {
  throw CommandError(std::string(prefix) + cause);
}

std::string errno_text(int code) { return core::error_text(std::error_code(code, std::generic_category())); }

// ---- the agent's workspace ----------------------------------------------------------------------

std::string workspace_of(const std::string& agent_id) {
  // Returns only a workspace that was really listed. A failed start, an unsuccessful exit, output
  // without JSON and an unlisted agent each end in a CommandError, so callers need not test for an
  // empty result.
  core::ProcessRequest proc = utils::openclaw_command_async();
  proc.args = {"agents", "list", "--json"};
  core::ProcessResult r;
  try {
    r = core::run_process(proc);
  } catch (const core::SpawnError& e) {
    // ENOENT means the program was not found, which gets the installation hint; other start
    // failures report their own cause.
    if (e.code == ENOENT) throw CommandError(std::string(kCliMissing));
    fail("执行 openclaw 失败: ", e.what());
  } catch (const std::system_error& e) {
    fail("执行 openclaw 失败: ", e.what());
  }
  if (!r.success()) throw CommandError("获取 Agent 列表失败");
  // The output is made valid text first, since a child process may print arbitrary bytes.
  auto list = core::extract_json_pub(core::utf8_lossy(r.out));
  if (!list) throw CommandError("解析 JSON 失败: 输出中未找到有效 JSON");
  if (list->is_array()) {
    for (const auto& agent : *list) {
      if (!agent.is_object()) continue;
      auto id = agent.find("id");
      auto workspace = agent.find("workspace");
      if (id != agent.end() && id->is_string() && id->get_ref<const std::string&>() == agent_id &&
          workspace != agent.end() && workspace->is_string()) {
        return workspace->get<std::string>();
      }
    }
  }
  throw CommandError("Agent「" + agent_id + "」不存在或无 workspace");
}

fs::path category_dir_for(const std::string& agent_id, std::string_view category) {
  return memory_category_dir(workspace_of(agent_id), category);
}

// A call without `agentId` works on the agent "main".
std::string agent_of(const dispatch::Args& a) { return a.opt_text("agentId").value_or("main"); }

// Read, write and delete call this before they look for the workspace, so a refused path costs no
// run of the CLI.
void check_path(std::string_view path) {
  if (!memory_path_allowed(path)) throw CommandError("非法路径");
}

// stat follows links, so a dangling link counts as absent, and so does a path that cannot be
// reached.
bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The first of the agent's memory, archive and core folders that holds `path`; agents or folders
// that cannot be resolved are passed over.
std::optional<fs::path> locate(const std::string& agent_id, const std::string& path) {
  std::optional<std::string> workspace;
  try {
    workspace = workspace_of(agent_id);
  } catch (const CommandError&) {
    // Read and delete then report the file as missing, whatever the reason the workspace was not
    // found.
    return std::nullopt;
  }
  // The order decides when several folders hold the same relative path: "notes.md" in both
  // `memory` and the workspace gives the one in `memory`. The path "memory/notes.md" is normally
  // found under "core", because that folder is the workspace itself.
  for (std::string_view category : {"memory", "archive", "core"}) {
    // An empty `path` gives the category folder itself, which counts as found if it exists.
    fs::path candidate = memory_category_dir(*workspace, category) / path;
    if (path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

// ---- the walk ------------------------------------------------------------------------------------

struct FoundFile {
  // Kept apart because a file name need not be valid UTF-8: `raw` opens the file, `shown` goes
  // into lists, messages and archive entries.
  std::string raw;    // relative path as the file system names it
  std::string shown;  // the same as text
};

// Identifies a folder whichever path leads to it. Inode numbers are unique only within one device,
// so both parts are compared.
struct DirKey {
  dev_t dev;
  ino_t ino;
  bool operator<(const DirKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// Appends to `out` in the order the file system lists entries, so a caller that needs an order has
// to sort. A folder that cannot be opened, at any depth, fails the whole walk. With `descend`
// false, subfolders are passed over.
void collect_files(const fs::path& dir, const std::string& prefix, bool descend, std::set<DirKey>& entered,
                   std::vector<FoundFile>& out) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) fail("读取目录失败: ", errno_text(errno));
  // Closes the listing on every way out, including an exception from a nested call.
  std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
  while (const dirent* item = ::readdir(listing)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = dir / name;
    // Builds the path relative to the base: prefix "2024" and name "a.md" give "2024/a.md". The
    // empty prefix at the top adds no slash, since a leading one would make the path absolute.
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    struct stat st {};
    // Follows links, so a linked folder can be entered and a linked file listed under the link's
    // name. An entry that vanished since it was read is skipped.
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A folder reached twice (a link back up the tree) is entered only the first time.
      if (descend && entered.insert({st.st_dev, st.st_ino}).second) collect_files(path, rel, descend, entered, out);
      continue;
    }
    // Only what can be read is listed: a pipe, a device or a dangling link is left out.
    if (is_memory_file_name(name) && S_ISREG(st.st_mode)) out.push_back({rel, core::utf8_lossy(rel)});
  }
}

std::vector<FoundFile> walk(const fs::path& base, std::string_view category) {
  std::set<DirKey> entered;
  struct stat st {};
  // The base is marked as entered up front, so a link inside it that leads back does not list its
  // files a second time.
  if (::stat(base.c_str(), &st) == 0) entered.insert({st.st_dev, st.st_ino});
  std::vector<FoundFile> out;
  // The core folder is the workspace, which also holds `memory`; descending there would list those
  // files under "core" too.
  collect_files(base, "", category != "core", entered, out);
  return out;
}

// ---- the commands --------------------------------------------------------------------------------

json list_memory_files(const std::string& category, const std::string& agent_id) {
  const fs::path base = category_dir_for(agent_id, category);
  // A folder not yet created is an empty list here, while the export treats it as an error.
  if (!path_exists(base)) return json::array();
  std::vector<std::string> paths;
  for (auto& f : walk(base, category)) paths.push_back(std::move(f.shown));
  // Sorts by bytes, so "B.md" comes before "a.md".
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string read_memory_file(const std::string& path, const std::string& agent_id) {
  check_path(path);
  auto found = locate(agent_id, path);
  if (!found) throw CommandError("文件不存在: " + path);
  std::string error;
  auto text = core::read_named_text(*found, core::limits::kNamedFileBytes, error);
  if (!text) fail("读取失败: ", error);
  return std::move(*text);
}

// The file a write lands in: the final target of a link, so that the link stays a link.
fs::path final_target(fs::path path) {
  // The bound ends a loop of links; after 40 hops the path reached so far is returned. A link
  // whose target does not exist yet resolves to that target, so the write creates the file there.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) return path;
    // A relative link target counts from the folder of the link: "../shared/n.md" read from
    // /ws/memory/n.md gives /ws/memory/../shared/n.md.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

void write_memory_file(const std::string& path, const std::string& content, const std::string& category,
                       const std::string& agent_id) {
  check_path(path);
  const fs::path base = category_dir_for(agent_id, category);
  const fs::path file = base / path;
  std::error_code ec;
  // Creates the category folder as well as subfolders named in `path`, so a first write needs no
  // preparation.
  fs::create_directories(file.parent_path(), ec);
  if (ec) fail("创建目录失败: ", core::error_text(ec));
  const fs::path target = final_target(file);
  struct stat st {};
  // An empty path names the category folder itself, and a link may lead to a folder. Both are
  // refused with the system's "is a directory" text before any content is written.
  if (path.empty() || (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    fail("写入失败: ", errno_text(EISDIR));
  }
  try {
    core::atomic_write(target, content);
  } catch (const std::system_error& e) {
    fail("写入失败: ", core::error_text(e.code()));
  }
}

void delete_memory_file(const std::string& path, const std::string& agent_id) {
  check_path(path);
  auto found = locate(agent_id, path);
  if (!found) throw CommandError("文件不存在: " + path);
  // unlink only: a folder, empty or not, is never removed.
  if (::unlink(found->c_str()) != 0) fail("删除失败: ", errno_text(errno));
}

// A temporary archive that is removed unless it was kept under its final name.
std::string export_memory_zip(const std::string& category, const std::string& agent_id) {
  const fs::path base = category_dir_for(agent_id, category);
  // A missing folder and a folder without matching files both fail here, before a temporary
  // archive is created.
  if (!path_exists(base)) throw CommandError("目录不存在");
  const std::vector<FoundFile> files = walk(base, category);
  if (files.empty()) throw CommandError("没有可导出的文件");

  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) fail("创建 zip 失败: ", core::error_text(ec));
  // The label keeps the category from adding path parts: "a/b" gives a name starting with
  // "openclaw-a_b-".
  const fs::path target = tmp / ("openclaw-" + memory_export_label(category) + "-" + core::local_file_stamp() + ".zip");

  // From here on a failure destroys `out`, which removes the unfinished archive.
  PendingZip out(target);
  for (const FoundFile& f : files) {
    std::string error;
    // The whole file is read before its entry is opened, because start_entry takes the size. It is
    // opened by the raw name and stored under the shown one.
    auto text = core::read_named_text(base / f.raw, core::limits::kNamedFileBytes, error);
    if (!text) fail("读取 " + f.shown + " 失败: ", error);
    try {
      out.zip().start_entry(f.shown, text->size());
    } catch (const core::ZipError& e) {
      fail("写入 zip 失败: ", e.what());
    }
    try {
      out.zip().write_data(*text);
    } catch (const core::ZipError& e) {
      fail("写入内容失败: ", e.what());
    }
  }
  return out.commit();
}

}  // namespace

fs::path memory_category_dir(const std::string& workspace, std::string_view category) {
  // "/a/ws/" and "/a/ws" name the same folder, with the same parent.
  std::string w = workspace;
  while (w.size() > 1 && w.back() == '/') w.pop_back();
  const fs::path root(w);
  if (category == "core") return root;
  if (category == "archive") {
    // "/" gives "/memory-archive", and an empty workspace gives the relative path
    // "memory-archive".
    if (w.empty() || w == "/") return root / "memory-archive";
    // The stripped slash matters here: the parent of "/a/ws/" would be "/a/ws", putting the
    // archive inside the workspace, while "/a/ws" gives "/a/workspace-memory".
    return root.parent_path() / "workspace-memory";
  }
  return root / "memory";
}

bool memory_path_allowed(std::string_view path) {
  // The dots are refused anywhere, so a harmless "a..b.md" fails too. A NUL would end the path
  // early in calls that take a C string, so the file used would differ from the one checked.
  if (path.find("..") != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  // Joining a base folder with an absolute path drops the base, so a leading slash would lead out
  // of the category folder.
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return false;
  if (!path.empty()) {
    // The second character, after a first one of however many bytes.
    std::size_t i = 1;
    while (i < path.size() && (static_cast<unsigned char>(path[i]) & 0xC0) == 0x80) ++i;
    if (i < path.size() && path[i] == ':') return false;
  }
  return true;
}

// The last dot decides and case counts: "a.txt.md" and ".md" pass, "a.md.bak", "A.MD" and "README"
// do not.
bool is_memory_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  return ext == "md" || ext == "txt" || ext == "json" || ext == "jsonl";
}

// A character of several bytes gives a single "_": its first byte is replaced and the others are
// skipped, so "日记" becomes "__".
std::string memory_export_label(std::string_view category) {
  std::string out;
  for (std::size_t i = 0; i < category.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(category[i]);
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}

void register_memory_file_commands() {
  using dispatch::Args;
  dispatch::register_handler("list_memory_files", [](const Args& a) -> ordered_json {
    return list_memory_files(a.text("category"), agent_of(a));
  });
  dispatch::register_handler("read_memory_file", [](const Args& a) -> ordered_json {
    return read_memory_file(a.text("path"), agent_of(a));
  });
  dispatch::register_handler("write_memory_file", [](const Args& a) -> ordered_json {
    // Without a category a write goes to `memory`, whereas read and delete take no category and
    // search the three folders.
    write_memory_file(a.text("path"), a.text("content"), a.opt_text("category").value_or("memory"), agent_of(a));
    return nullptr;
  });
  dispatch::register_handler("delete_memory_file", [](const Args& a) -> ordered_json {
    delete_memory_file(a.text("path"), agent_of(a));
    return nullptr;
  });
  dispatch::register_handler("export_memory_zip", [](const Args& a) -> ordered_json {
    return export_memory_zip(a.text("category"), agent_of(a));
  });
}

}  // namespace commands
