// `kb_sync_to_agent` through the dispatcher: the digest's exact bytes, which documents get a
// section, where the workspace is found (agents.json before the agent list), what a missing
// program leaves behind, and the copy kept of a replaced USER.md.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/knowledge/kb_env.hpp"

namespace {
namespace fs = std::filesystem;
using kb_testing::KbEnv;
using testing::HasSubstr;
using testing_support::slurp;

// Builds a library through the commands themselves, changes its stored files directly where a case
// needs it, then syncs and compares USER.md byte for byte. The helpers share one env_, which holds
// the library folder, the fake program's prepared answers and a record of its calls. Where the
// agent list is to name the workspace, listed_workspace() must run before sync(). The recorded
// calls then show whether the program was asked at all.
class KbSync : public testing_support::CommandTest<json> {
 protected:
  std::string library(const std::string& name) {
    return ok_async("kb_create_library", {{"name", name}, {"desc", ""}})["id"];
  }
  void put(const std::string& id, const std::string& name, std::string_view data) {
    ok_async("kb_add_text", {{"kbId", id}, {"name", name}, {"content", std::string(data)}});
  }
  fs::path files(const std::string& id) const { return env_.kb_root() / id / "files"; }
  // The agent list answers with one agent "a1" whose workspace is `ws`.
  fs::path listed_workspace() {
    // Only the path is made up here, so the sync has to create the folder before it can write
    // USER.md.
    const fs::path ws = env_.root() / "ws-a1";
    // The answer is filed under the program's arguments joined with underscores.
    env_.answer("agents_list_--json", json::array({{{"id", "a1"}, {"workspace", ws.string()}}}).dump());
    return ws;
  }
  json sync(const std::string& id, const std::string& agent = "a1") {
    return ok_async("kb_sync_to_agent", {{"kbId", id}, {"agentId", agent}});
  }

  KbEnv env_;
};

TEST_F(KbSync, WritesTheDigestIntoTheListedWorkspace) {
  const fs::path ws = listed_workspace();
  const std::string id = library("Docs");
  put(id, "a.txt", "hello");
  const json r = sync(id);
  EXPECT_EQ(r, (json{{"agentId", "a1"}, {"kbId", id}, {"syncedFiles", 1}, {"userMdPath", (ws / "USER.md").string()}}));
  // The title and a blank line come first; each document then adds a heading, a blank line, its
  // text and two line breaks.
  EXPECT_EQ(slurp(ws / "USER.md"), "# Knowledge Base: Docs\n\n## a.txt\n\nhello\n\n");
  EXPECT_EQ(env_.argvs(), std::vector<json>({json{"agents", "list", "--json"}}));
}

TEST_F(KbSync, WhichDocumentsGetASection) {
  const fs::path ws = listed_workspace();
  const std::string id = library("Mixed");
  put(id, "first.md", "  untrimmed <b> \n");
  put(id, "bad.txt", "x");
  // Overwritten on disk after the add, since JSON text cannot carry the byte 0xff; the entry in
  // meta.json stays.
  env_.write(files(id) / "bad.txt", "not \xff utf-8");
  put(id, "gone.txt", "x");
  fs::remove(files(id) / "gone.txt");
  put(id, "report.pdf", "pdf bytes");
  put(id, "cached.docx", "docx bytes");
  env_.write(files(id) / "cached.docx.extracted.txt", "from cache");
  const std::string big(3 * 1024 * 1024, 'z');
  put(id, "big.txt", big);
  // Entries whose name is not a text are passed over.
  json meta = json::parse(slurp(env_.kb_root() / id / "meta.json"));
  // Added after the last put, so that only the sync has to cope with the odd entry.
  meta["files"].push_back({{"name", 7}});
  env_.write(env_.kb_root() / id / "meta.json", meta.dump());

  const json r = sync(id);
  // Seven entries give four sections: bad.txt is not UTF-8, gone.txt has no file, and one name is
  // a number. report.pdf counts although its section holds only a notice.
  EXPECT_EQ(r["syncedFiles"], 4);
  // first.md ends in a line break of its own, so three follow its text. Nothing is trimmed or
  // escaped, and the 3 MiB document is not cut.
  EXPECT_EQ(slurp(ws / "USER.md"), "# Knowledge Base: Mixed\n\n## first.md\n\n  untrimmed <b> \n\n\n"
                                   "## report.pdf\n\n[report.pdf: 文本提取失败，请安装 pandoc/pdftotext]\n\n"
                                   "## cached.docx\n\nfrom cache\n\n"
                                   "## big.txt\n\n" +
                                       big + "\n\n");
  // A cached notice would pass for the document's text in later syncs, just as the cache of
  // cached.docx does here.
  EXPECT_FALSE(fs::exists(files(id) / "report.pdf.extracted.txt"));
}

TEST_F(KbSync, ExtractsRichDocumentsWithoutCacheAndKeepsTheCache) {
  const fs::path ws = listed_workspace();
  env_.converters({"pandoc"});
  const std::string id = library("R");
  put(id, "n.docx", "x");
  sync(id);
  // The converter's output keeps its final line break, which makes three before the end of the
  // digest.
  EXPECT_EQ(slurp(ws / "USER.md"), "# Knowledge Base: R\n\n## n.docx\n\npandoc docx text of n.docx\n\n\n");
  EXPECT_EQ(slurp(files(id) / "n.docx.extracted.txt"), "pandoc docx text of n.docx\n");
}

TEST_F(KbSync, EmptyLibraryAndNamelessMeta) {
  const fs::path ws = listed_workspace();
  const std::string id = library("Empty");
  EXPECT_EQ(sync(id)["syncedFiles"], 0);
  EXPECT_EQ(slurp(ws / "USER.md"), "# Knowledge Base: Empty\n\n");

  // With no name the title falls back to "Knowledge Base", and a "files" that is an object counts
  // as no documents.
  env_.write(env_.kb_root() / id / "meta.json", R"({"files":{}})");
  sync(id);
  EXPECT_EQ(slurp(ws / "USER.md"), "# Knowledge Base: Knowledge Base\n\n");
}

TEST_F(KbSync, AgentsJsonComesBeforeTheAgentList) {
  const std::string id = library("J");
  const fs::path own = env_.root() / "from-agents-json";
  // The first entry for a1 has no workspace and must not end the search; the second one supplies
  // it.
  env_.write(env_.openclaw_dir() / "agents.json",
             json::array({{{"id", "a1"}}, {{"id", "a1"}, {"workspace", own.string()}}}).dump());
  // The program could answer too, so a digest in the other folder proves which source comes first.
  listed_workspace();
  sync(id);
  EXPECT_TRUE(fs::exists(own / "USER.md"));
  EXPECT_TRUE(env_.argvs().empty());  // the program was not asked

  // An agents.json that is an object is ignored.
  env_.write(env_.openclaw_dir() / "agents.json", R"({"a1":{"workspace":"/nowhere"}})");
  const fs::path ws = listed_workspace();
  sync(id);
  EXPECT_TRUE(fs::exists(ws / "USER.md"));
}

TEST_F(KbSync, AnUnknownAgentGetsItsFolderBelowTheOpenclawDir) {
  listed_workspace();
  const std::string id = library("U");
  const json r = sync(id, "stranger");
  const fs::path want = env_.openclaw_dir() / "agents" / "stranger" / "workspace" / "USER.md";
  EXPECT_EQ(r["userMdPath"], want.string());
  EXPECT_EQ(slurp(want), "# Knowledge Base: U\n\n");
}

TEST_F(KbSync, ReplacesUserMdWholeAndKeepsACopyOfTheOldOne) {
  const fs::path ws = listed_workspace();
  env_.write(ws / "USER.md", "my own notes");
  const std::string one = library("One");
  const std::string two = library("Two");
  sync(one);
  sync(two);
  EXPECT_EQ(slurp(ws / "USER.md"), "# Knowledge Base: Two\n\n");

  std::vector<std::string> kept;
  for (const auto& e : fs::recursive_directory_iterator(commands::panel_runtime_dir() / "agent-config-backups")) {
    if (e.path().filename() == "USER.md") kept.push_back(slurp(e.path()));
  }
  // Directory iteration has no fixed order. Sorting puts "#" before "m", so the digest precedes
  // the notes.
  std::sort(kept.begin(), kept.end());
  // Two syncs replaced two files, hence two copies; the digest of Two is still in place and has
  // none.
  EXPECT_EQ(kept, (std::vector<std::string>{"# Knowledge Base: One\n\n", "my own notes"}));
}

TEST_F(KbSync, WithoutTheProgramNothingIsWrittenButCachesStay) {
  if (agent_testing::system_openclaw_present()) GTEST_SKIP() << "this machine has its own openclaw";
  // With empty settings the call is expected to find no program; an installed one would spoil
  // that, hence the skip above.
  env_.settings(json::object());
  env_.converters({"pandoc"});
  const std::string id = library("C");
  put(id, "n.docx", "x");
  EXPECT_EQ(error_async("kb_sync_to_agent", {{"kbId", id}, {"agentId", "a1"}}),
            "OpenClaw CLI 未找到，请确认已安装并重启 Tavlin。\n如果使用 nvm 安装，请从终端启动 Tavlin。");
  EXPECT_TRUE(fs::exists(files(id) / "n.docx.extracted.txt"));
  // A missing program is an error, unlike an agent missing from the list, which gets a folder
  // here.
  EXPECT_FALSE(fs::exists(env_.openclaw_dir() / "agents"));
}

TEST_F(KbSync, AnUnknownLibraryFailsBeforeAnyAgentIsLookedUp) {
  EXPECT_EQ(error_async("kb_sync_to_agent", {{"kbId", "ghost"}, {"agentId", "a1"}}),
            "读取 meta.json 失败: No such file or directory (os error 2)");
  EXPECT_TRUE(env_.argvs().empty());
}

}  // namespace
