// Memory files through the dispatcher, with the fake `openclaw` reporting the workspaces: the
// category folders, the walk, read precedence, the path check, writes and deletes on disk, and
// exports read back with Python's zipfile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "commands/memory/memory.hpp"
#include "tests/unit/agents/agent_env.hpp"
#include "tests/unit/support/file_checks.hpp"

namespace {
namespace fs = std::filesystem;
using agent_testing::AgentEnv;
using agent_testing::read_zip;
using testing::ElementsAre;
using testing::StartsWith;
using testing::UnorderedElementsAreArray;
using testing_support::slurp;

// Runs the list, read, write, delete and export commands against real folders in a temporary root
// and checks both the replies and what lies on disk afterwards. The constructor only writes the
// configuration with the two agents and creates no workspace, so a test can tell whether a command
// made a folder. Three places matter per agent: the workspace, its memory sub-folder and the
// archive folder beside it. The plain tests in between check the path and name rules on which the
// commands rest.
class MemoryFiles : public testing_support::CommandTest<json> {
 protected:
  MemoryFiles() {
    // Two agents: main, and ops whose workspace lies in a folder of its own.
    env_.write(env_.config(), json{{"agents",
                                    {{"list",
                                      {{{"id", "main"}, {"workspace", ws().string()}},
                                       {{"id", "ops"}, {"workspace", ops_ws().string()}}}}}}}
                                  .dump());
  }
  fs::path ws() const { return env_.root() / "agents/main/workspace"; }
  fs::path ops_ws() const { return env_.root() / "agents/ops/workspace"; }
  // The archive is a sibling of the workspace, not a folder inside it.
  fs::path archive() const { return env_.root() / "agents/main/workspace-memory"; }

  // A null agent means main, so tests that pass none look below ws().
  json list(const std::string& category, json agent = nullptr) {
    return ok_async("list_memory_files", {{"category", category}, {"agentId", agent}});
  }
  json read_args(const std::string& path, json agent = nullptr) { return {{"path", path}, {"agentId", agent}}; }

  AgentEnv env_;
};

// A category other than core or archive, the empty one included, maps to the memory folder. For
// archive the last part of the workspace path is replaced whatever its name, so "/ws" gives
// "/workspace-memory"; where there is no parent to put it in, "memory-archive" is used instead.
TEST(MemoryCategoryDir, MapsEachCategory) {
  struct Case {
    std::string workspace, category, dir;
  } cases[] = {
      {"/u/.openclaw/agents/ops/workspace", "core", "/u/.openclaw/agents/ops/workspace"},
      {"/u/.openclaw/agents/ops/workspace", "memory", "/u/.openclaw/agents/ops/workspace/memory"},
      {"/u/.openclaw/agents/ops/workspace", "notes", "/u/.openclaw/agents/ops/workspace/memory"},
      {"/u/.openclaw/agents/ops/workspace", "", "/u/.openclaw/agents/ops/workspace/memory"},
      {"/u/.openclaw/agents/ops/workspace", "archive", "/u/.openclaw/agents/ops/workspace-memory"},
      {"/u/.openclaw/agents/ops/workspace/", "archive", "/u/.openclaw/agents/ops/workspace-memory"},
      {"/ws", "archive", "/workspace-memory"},
      {"/", "archive", "/memory-archive"},
      {"", "archive", "memory-archive"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::memory_category_dir(c.workspace, c.category), fs::path(c.dir))
        << c.workspace << " " << c.category;
  }
}

// Two dots are refused anywhere, even within a name such as "a..b.md". A colon is refused only as
// the second character, counted in characters and not bytes: "中:x.md" fails although its colon is
// the fourth byte, while "ab:c.md" passes. The string with the NUL is built with its length,
// because the literal alone would end at "a".
TEST(MemoryPathCheck, RefusesEscapesAndDriveLetters) {
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {"note.md", true},          {"daily/2024-05-01.md", true}, {"", true},           {"a.b.md", true},
      {"../x.md", false},         {"a/../../b.md", false},       {"/etc/hosts", false}, {"\\x.md", false},
      {"C:x.md", false},          {"x:y.md", false},             {"a..b.md", false},    {std::string("a\0b", 3), false},
      {"中:x.md", false},         {"ab:c.md", true},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::memory_path_allowed(c.path), c.allowed) << c.path;
}

TEST(MemoryExportLabel, KeepsOnlySafeCharacters) {
  EXPECT_EQ(commands::memory_export_label("memory"), "memory");
  EXPECT_EQ(commands::memory_export_label("Notes_2-x"), "Notes_2-x");
  // Each of the six characters in "../../" becomes an underscore, and so does the later slash.
  EXPECT_EQ(commands::memory_export_label("../../etc/x"), "______etc_x");
  // One underscore per character, not per byte: two for the Chinese characters and one for the
  // space.
  EXPECT_EQ(commands::memory_export_label("记忆 a"), "___a");
  EXPECT_EQ(commands::memory_export_label(""), "");
}

TEST_F(MemoryFiles, ListsEachCategory) {
  env_.write(ws() / "AGENTS.md", "a");
  env_.write(ws() / "SOUL.md", "s");
  env_.write(ws() / "tool.sh", "x");
  env_.write(ws() / "notes/inner.md", "deep");
  env_.write(ws() / "memory/2024-05-01.md", "d");
  env_.write(ws() / "memory/deep/log.jsonl", "{}");
  env_.write(ws() / "memory/deep/er/x.json", "{}");
  env_.write(ws() / "memory/readme.txt", "t");
  env_.write(ws() / "memory/Notes.MD", "upper");
  env_.write(ws() / "memory/image.png", "png");
  env_.write(ws() / "memory/noext", "n");
  fs::create_directories(ws() / "memory/folder.md");
  env_.write(archive() / "2023/q1.md", "old");

  // Core does not descend, so notes/inner.md is absent, and tool.sh is no memory file.
  EXPECT_EQ(list("core"), json({"AGENTS.md", "SOUL.md"}));
  // The paths are sorted as whole strings, so "deep/er/x.json" precedes "deep/log.jsonl". The
  // ending must match in lower case, which drops Notes.MD, and folder.md is a directory.
  const json memory = json({"2024-05-01.md", "deep/er/x.json", "deep/log.jsonl", "readme.txt"});
  EXPECT_EQ(list("memory"), memory);
  EXPECT_EQ(list("notes"), memory);
  EXPECT_EQ(list("archive"), json({"2023/q1.md"}));
  EXPECT_EQ(list("memory", "ops"), json::array()) << "a missing folder lists as empty";
}

// The path is tried below the memory folder, then the archive, then the workspace. "memory/x.md"
// exists below neither of the first two, so only the last try finds it. Notes.MD can be read
// although listings leave it out, since the filter on endings does not apply to reads.
TEST_F(MemoryFiles, ReadPrefersMemoryThenArchiveThenCore) {
  env_.write(ws() / "memory/daily/2024-05-01.md", "from memory");
  env_.write(archive() / "daily/2024-05-01.md", "from archive");
  env_.write(archive() / "only-archive.md", "archived");
  env_.write(ws() / "memory/x.md", "core's view of memory/x.md");
  env_.write(ws() / "AGENTS.md", "agents");
  env_.write(ws() / "memory/Notes.MD", "upper case");

  struct Case {
    std::string path, text;
  } cases[] = {
      {"daily/2024-05-01.md", "from memory"},
      {"only-archive.md", "archived"},
      {"memory/x.md", "core's view of memory/x.md"},
      {"AGENTS.md", "agents"},
      {"Notes.MD", "upper case"},
  };
  for (const auto& c : cases) EXPECT_EQ(ok_async("read_memory_file", read_args(c.path)), c.text) << c.path;
  EXPECT_EQ(error_async("read_memory_file", read_args("missing.md")), "文件不存在: missing.md");
}

TEST_F(MemoryFiles, RefusedPathsTouchNothing) {
  // From the workspace, "../x.md" would lead exactly here, so an unchecked path would read, change
  // or remove this file.
  env_.write(env_.root() / "agents/main/x.md", "outside");
  for (const std::string path : {"../x.md", "a/../../b.md", "/etc/hosts", "\\x.md", "C:x.md", "x:y.md", "a..b.md"}) {
    EXPECT_EQ(error_async("read_memory_file", read_args(path)), "非法路径") << path;
    EXPECT_EQ(error_async("write_memory_file", {{"path", path}, {"content", "x"}}), "非法路径") << path;
    EXPECT_EQ(error_async("delete_memory_file", read_args(path)), "非法路径") << path;
  }
  EXPECT_EQ(slurp(env_.root() / "agents/main/x.md"), "outside");
  // The check has to come before the write creates its parent folders.
  EXPECT_FALSE(fs::exists(ws())) << "a refused write made folders";
}

// An empty path passes the path check and, joined to a folder, names the folder itself. It
// therefore exists, and the error is that of the failed operation, not that of a missing file.
TEST_F(MemoryFiles, EmptyPathNamesTheFolderAndLeavesIt) {
  fs::create_directories(ws() / "memory");
  EXPECT_THAT(error_async("read_memory_file", read_args("")), StartsWith("读取失败: "));
  EXPECT_THAT(error_async("write_memory_file", {{"path", ""}, {"content", "x"}}), StartsWith("写入失败: "));
  // The folder is empty on purpose: fs::remove deletes an empty directory without complaint, so a
  // delete has to refuse directories itself.
  EXPECT_THAT(error_async("delete_memory_file", read_args("")), StartsWith("删除失败: "));
  EXPECT_TRUE(fs::is_directory(ws() / "memory")) << "the empty folder was removed";
  // A sub-folder named as a file is not removed either.
  fs::create_directories(ws() / "memory/empty.md");
  EXPECT_THAT(error_async("delete_memory_file", read_args("empty.md")), StartsWith("删除失败: "));
  EXPECT_TRUE(fs::is_directory(ws() / "memory/empty.md"));
}

TEST_F(MemoryFiles, WritesCreateFoldersAndKeepModeAndLinks) {
  // Without a category the file goes to the memory folder, and missing parents are created.
  EXPECT_EQ(ok_async("write_memory_file", {{"path", "deep/new/dir/note.md"}, {"content", "# 记\n"}}), nullptr);
  EXPECT_EQ(slurp(ws() / "memory/deep/new/dir/note.md"), "# 记\n");
  ok_async("write_memory_file", {{"path", "script.sh"}, {"content", "echo"}, {"category", "core"}});
  EXPECT_EQ(slurp(ws() / "script.sh"), "echo");
  // Writing does not filter by ending, so a file can be written that no listing shows.
  EXPECT_EQ(list("core"), json::array()) << "script.sh is no memory file";
  ok_async("write_memory_file", {{"path", "notes.md"}, {"content", "n"}, {"category", "archive"}, {"agentId", "ops"}});
  EXPECT_EQ(slurp(env_.root() / "agents/ops/workspace-memory/notes.md"), "n");

  // An existing file keeps its mode; a link stays a link and its target gets the content.
  const fs::path kept = env_.write(ws() / "memory/private.md", "old");
  ::chmod(kept.c_str(), 0600);
  // Mode 0600 would be lost if the old file were simply replaced by a new one with default
  // permissions.
  ok_async("write_memory_file", {{"path", "private.md"}, {"content", "new"}});
  EXPECT_EQ(slurp(kept), "new");
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path target = env_.write(env_.root() / "shared/linked.md", "before");
  fs::create_symlink(target, ws() / "memory/linked.md");
  ok_async("write_memory_file", {{"path", "linked.md"}, {"content", "after"}});
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(ws() / "memory/linked.md")));
  EXPECT_EQ(slurp(target), "after");
  // No temporary file is left beside the written ones.
  for (const auto& dir : {ws() / "memory", env_.root() / "shared"}) {
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_THAT(e.path().filename().string(), testing::Not(StartsWith(".")));
  }
}

// Delete searches in the same order as read and stops at the first hit, so the archived copy comes
// to light afterwards.
TEST_F(MemoryFiles, DeleteRemovesTheFirstCopyOnly) {
  env_.write(ws() / "memory/a.md", "m");
  env_.write(archive() / "a.md", "a");
  EXPECT_EQ(ok_async("delete_memory_file", read_args("a.md")), nullptr);
  EXPECT_FALSE(fs::exists(ws() / "memory/a.md"));
  EXPECT_TRUE(fs::exists(archive() / "a.md"));
  EXPECT_EQ(ok_async("read_memory_file", read_args("a.md")), "a");
  EXPECT_EQ(error_async("delete_memory_file", read_args("gone.md")), "文件不存在: gone.md");
}

// List, write and export need the workspace and report the unknown agent. Read and delete only
// look for an existing file, so for them it ends as a file that is not found.
TEST_F(MemoryFiles, UnknownAgentFailsListWriteExportButNotReadDelete) {
  const std::string unknown = "Agent「ghost」不存在或无 workspace";
  EXPECT_EQ(error_async("list_memory_files", {{"category", "memory"}, {"agentId", "ghost"}}), unknown);
  EXPECT_EQ(error_async("write_memory_file", {{"path", "a.md"}, {"content", "x"}, {"agentId", "ghost"}}), unknown);
  EXPECT_EQ(error_async("export_memory_zip", {{"category", "memory"}, {"agentId", "ghost"}}), unknown);
  EXPECT_EQ(error_async("read_memory_file", read_args("a.md", "ghost")), "文件不存在: a.md");
  EXPECT_EQ(error_async("delete_memory_file", read_args("a.md", "ghost")), "文件不存在: a.md");
  // An empty id is looked up like any other name and does not stand for main as null does.
  EXPECT_EQ(error_async("list_memory_files", {{"category", "memory"}, {"agentId", ""}}), "Agent「」不存在或无 workspace");
}

TEST_F(MemoryFiles, ProgramFailuresHaveTheirOwnTexts) {
  // The exit code decides here; the program's own "boom" does not appear in the message.
  env_.answer("agents_list_--json", "", "boom", 3);
  EXPECT_EQ(error_async("list_memory_files", {{"category", "memory"}}), "获取 Agent 列表失败");
  env_.answer("agents_list_--json", "\x1b[32mno json here\x1b[0m\n");
  EXPECT_EQ(error_async("list_memory_files", {{"category", "memory"}}), "解析 JSON 失败: 输出中未找到有效 JSON");
  // The JSON is found behind a line of other output, and the first main entry lacks a workspace,
  // so the second must be used.
  env_.answer("agents_list_--json", "npm notice\n[{\"id\":\"main\"},{\"id\":\"main\",\"workspace\":\"" + ws().string() + "\"}]\n");
  env_.write(ws() / "memory/a.md", "a");
  EXPECT_EQ(list("memory"), json({"a.md"})) << "an entry without a workspace is passed over";
  // Comes last, since the steps above still need the fake program.
  fs::remove(env_.bin() / "openclaw");
  EXPECT_EQ(error_async("list_memory_files", {{"category", "memory"}}),
            "OpenClaw CLI 未找到，请确认已安装并重启 Tavlin。\n如果使用 nvm 安装，请从终端启动 Tavlin。");
}

TEST_F(MemoryFiles, NonUtf8FilesFailReadAndExport) {
  env_.write(ws() / "memory/bad.md", "ok \xff\xfe");
  EXPECT_THAT(error_async("read_memory_file", read_args("bad.md")), StartsWith("读取失败: "));
  // The export's message names the file, because the caller asked for a folder and could not tell
  // which one failed.
  EXPECT_THAT(error_async("export_memory_zip", {{"category", "memory"}}), StartsWith("读取 bad.md 失败: "));
  EXPECT_TRUE(fs::is_empty(env_.tmp())) << "a failed export left a file";
}

// A pipe or a device at a memory file's name is never read: listings and exports leave it out,
// a read of it fails at once.
TEST_F(MemoryFiles, WhatIsNoRegularFileIsLeftOutOrRefused) {
  env_.write(ws() / "memory/a.md", "a");
  fs::create_directories(ws() / "memory/d");
  const fs::path fifo = ws() / "memory/p.md";
  // Opening a pipe for reading waits for a writer, and /dev/zero never ends, so a command that
  // read either would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", ws() / "memory/d/zero.md");
  EXPECT_EQ(list("memory"), json({"a.md"}));
  // The type is checked on what the path leads to, so the link to a device is refused like the
  // pipe itself.
  EXPECT_EQ(error_async("read_memory_file", read_args("p.md")), "读取失败: 不是普通文件: " + fifo.string());
  EXPECT_EQ(error_async("read_memory_file", read_args("d/zero.md")),
            "读取失败: 不是普通文件: " + (ws() / "memory/d/zero.md").string());
  const fs::path zip = std::string(ok_async("export_memory_zip", {{"category", "memory"}}));
  const json z = read_zip(zip);
  std::vector<std::string> names;
  for (const auto& e : z["entries"]) names.push_back(e["name"]);
  EXPECT_THAT(names, ElementsAre("a.md")) << z.dump();
  // The archive is taken away first, so that anything still in the folder is a leftover.
  fs::remove(zip);
  EXPECT_TRUE(fs::is_empty(env_.tmp())) << "the export left another file";
}

// Links to folders are followed, as out/far.md shows, but a folder already visited is not entered
// again. Otherwise note.md would return as "a/up/a/note.md", and so on without end.
TEST_F(MemoryFiles, LinkCycleEnds) {
  env_.write(ws() / "memory/a/note.md", "n");
  fs::create_directory_symlink("..", ws() / "memory/a/up");
  fs::create_directory_symlink(ws() / "memory", ws() / "memory/a/self");
  fs::create_directory_symlink(env_.root() / "elsewhere", ws() / "memory/out");
  env_.write(env_.root() / "elsewhere/far.md", "far");
  EXPECT_EQ(list("memory"), json({"a/note.md", "out/far.md"}));
}

// Gives the local time in the form the export puts in its file name, such as "20240501-093005".
// That is 15 characters, well within the buffer.
std::string stamp_at(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

TEST_F(MemoryFiles, ExportWritesAPrivateArchiveOfTheWalk) {
  env_.write(ws() / "memory/top.md", "top");
  env_.write(ws() / "memory/d1/a.md", "a");
  env_.write(ws() / "memory/d1/b.json", "{}");
  env_.write(ws() / "memory/d1/d2/c.txt", "c");
  env_.write(ws() / "memory/d3/记忆.md", "中文");
  env_.write(ws() / "memory/skip.png", "png");

  // The second category is unknown and so exports the memory folder too. Its slashes must not
  // reach the file name, or the archive would land outside the temporary folder.
  for (const std::string category : {"memory", "../../x/notes"}) {
    const std::time_t before = std::time(nullptr);
    const fs::path path = std::string(ok_async("export_memory_zip", {{"category", category}}));
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(path.parent_path(), env_.tmp()) << path;
    bool named = false;
    const std::string label = category == "memory" ? "memory" : "______x_notes";
    // The clock may move on during the export, so each second from before to after is accepted.
    for (std::time_t t = before; t <= after; ++t) named |= path.filename() == "openclaw-" + label + "-" + stamp_at(t) + ".zip";
    EXPECT_TRUE(named) << path;

    const json z = read_zip(path);
    ASSERT_FALSE(z.contains("error")) << z.dump();
    EXPECT_EQ(z["mode"], 0600);
    EXPECT_EQ(z["bad"], nullptr);
    std::vector<std::string> names;
    std::map<std::string, std::string> texts;
    for (const auto& e : z["entries"]) {
      // Method 8 is deflate.
      EXPECT_EQ(e["method"], 8);
      // The earliest date a zip entry can hold, the same for each entry, so the files' own times
      // do not show.
      EXPECT_EQ(e["date"], json({1980, 1, 1, 0, 0, 0}));
      EXPECT_EQ(e["isDir"], false);
      names.push_back(e["name"]);
      texts[e["name"]] = e["text"];
    }
    // Compared without order, because the walk does not promise which folder or file comes first.
    EXPECT_THAT(names, UnorderedElementsAreArray({"top.md", "d1/a.md", "d1/b.json", "d1/d2/c.txt", "d3/记忆.md"}));
    EXPECT_EQ(texts["d3/记忆.md"], "中文");
    // Walk order: the files of each folder, its sub-folders included, stand together.
    auto pos = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    const auto d1 = {pos("d1/a.md"), pos("d1/b.json"), pos("d1/d2/c.txt")};
    // Three different positions with a spread of 2 are neighbours, for example 1, 2 and 3; top.md
    // or the file in d3 between them would make it 3 or more.
    EXPECT_EQ(std::max(d1) - std::min(d1), 2) << json(names).dump();
  }
}

// Each step removes the cause of the error before it: first there is no folder, then a folder with
// nothing to export, then a file but no place for the archive.
TEST_F(MemoryFiles, ExportFailures) {
  EXPECT_EQ(error_async("export_memory_zip", {{"category", "memory"}}), "目录不存在");
  env_.write(ws() / "memory/image.png", "png");
  EXPECT_EQ(error_async("export_memory_zip", {{"category", "memory"}}), "没有可导出的文件");
  env_.write(ws() / "memory/a.md", "a");
  // fs::remove throws on a folder that is not empty, so this also relies on the two failed exports
  // having left nothing.
  fs::remove(env_.tmp());
  EXPECT_THAT(error_async("export_memory_zip", {{"category", "memory"}}), StartsWith("创建 zip 失败: "));
}

TEST_F(MemoryFiles, ExportReplacesWhateverLiesAtTheName) {
  env_.write(ws() / "memory/a.md", "new");
  const fs::path victim = env_.write(env_.root() / "victim.txt", "precious");
  const std::time_t now = std::time(nullptr);
  // The name changes with each second, so links for five seconds, now to now + 4, lie ready for
  // the export to meet one.
  for (std::time_t t = now; t < now + 5; ++t) fs::create_symlink(victim, env_.tmp() / ("openclaw-memory-" + stamp_at(t) + ".zip"));
  const fs::path path = std::string(ok_async("export_memory_zip", {{"category", "memory"}}));
  // Writing through the link would have changed this file.
  EXPECT_EQ(slurp(victim), "precious");
  // symlink_status does not follow links, so a link still in place would fail here even though it
  // leads to a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
}

}  // namespace
