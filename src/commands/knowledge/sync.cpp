// `kb_sync_to_agent`: one library as a Markdown digest (the text of every document under its name)
// written as the agent's USER.md. The file it replaces is first copied into the wizard's backup
// folder, so nothing the user wrote there is lost.
#include <system_error>

#include "commands/agents/agents.hpp"
#include "commands/knowledge/knowledge.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/json_file.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

// Throws on each call, so callers need no return after it.
[[noreturn]] void fail(std::string_view prefix, const std::string& cause) {
  throw CommandError(std::string(prefix) + cause);
}

// The first element of `list` whose `id` is the agent id and whose `workspace` is a text.
std::optional<std::string> workspace_in(const json& list, const std::string& agent_id) {
  if (!list.is_array()) return std::nullopt;
  // An entry with the right id but no text workspace is passed over and the search goes on, so a
  // later entry with the same id can still answer.
  for (const auto& agent : list) {
    if (!agent.is_object()) continue;
    auto id = agent.find("id");
    auto workspace = agent.find("workspace");
    if (id != agent.end() && id->is_string() && id->get_ref<const std::string&>() == agent_id &&
        workspace != agent.end() && workspace->is_string()) {
      return workspace->get<std::string>();
    }
  }
  return std::nullopt;
}

// The digest of the library and the number of document sections in it.
std::pair<std::string, int> build_digest(const std::string& kb_id) {
  const json meta = kb_read_meta(kb_id);
  std::string name = "Knowledge Base";
  // Points into `meta`, which therefore has to stay alive and unchanged until the loop below is
  // done.
  const json* files = nullptr;
  if (meta.is_object()) {
    if (auto n = meta.find("name"); n != meta.end() && n->is_string()) name = n->get<std::string>();
    if (auto f = meta.find("files"); f != meta.end() && f->is_array()) files = &*f;
  }
  std::string digest = "# Knowledge Base: " + name + "\n\n";
  int sections = 0;
  // Without a file list the digest is the heading alone with a count of 0, and sync_to_agent still
  // writes it.
  if (!files) return {digest, sections};
  const fs::path dir = kb_root_dir() / kb_id / "files";
  for (const auto& entry : *files) {
    if (!entry.is_object()) continue;
    auto n = entry.find("name");
    if (n == entry.end() || !n->is_string()) continue;
    const std::string& doc = n->get_ref<const std::string&>();
    std::error_code ec;
    // A listed document that is not a regular file on disk gets no section and is not counted. The
    // error code keeps a failed lookup from throwing, so it only skips this one document.
    if (!fs::is_regular_file(dir / doc, ec)) continue;
    std::string text;
    // The text of a rich document comes from the cache if it is there, otherwise from an
    // extraction. When both give nothing, a placeholder line stands in for the text and the
    // section still counts.
    if (is_rich_document(doc)) {
      if (auto cached = read_extracted_cache(dir, doc)) {
        text = std::move(*cached);
      } else if (auto extracted = try_extract_and_cache(dir, doc)) {
        text = std::move(*extracted);
      } else {
        text = "[" + doc + ": 文本提取失败，请安装 pandoc/pdftotext]";
      }
    } else {
      std::string error;
      auto whole = core::read_utf8_file(dir / doc, error);
      // A plain file that cannot be read is left out altogether, unlike a rich one, so the count
      // can be lower than the number of listed files.
      if (!whole) continue;
      text = std::move(*whole);
    }
    digest += "## " + doc + "\n\n" + text + "\n\n";
    ++sections;
  }
  return {digest, sections};
}

// Copies the USER.md about to be replaced into a new folder of the wizard backups.
void back_up_user_md(const fs::path& user_md, const std::string& agent_id) {
  std::error_code ec;
  // Looks at the entry itself, not through a link. A dangling link thus counts as present,
  // copy_file then fails on it, and the sync stops before anything is written.
  if (!fs::exists(fs::symlink_status(user_md, ec))) return;
  try {
    const fs::path folder = claim_agent_config_backup_dir() / agent_id;
    fs::create_directory(folder);
    fs::copy_file(user_md, folder / "USER.md");
  } catch (const std::system_error& e) {
    fail("备份 USER.md 失败: ", core::error_text(e.code()));
  }
}

json sync_to_agent(const std::string& kb_id, const std::string& agent_id) {
  // The order matters: both ids are checked before they become parts of a path, the digest is
  // complete before the workspace is touched, and the backup comes before the write. A failed
  // backup throws and so leaves USER.md as it was.
  require_kb_component(kb_id);
  require_kb_component(agent_id);
  auto [digest, sections] = build_digest(kb_id);
  const fs::path workspace(resolve_agent_workspace_for_kb(agent_id));
  std::error_code ec;
  fs::create_directories(workspace, ec);
  if (ec) fail("创建 workspace 目录失败: ", core::error_text(ec));
  const fs::path user_md = workspace / "USER.md";
  back_up_user_md(user_md, agent_id);
  try {
    core::atomic_write(user_md, digest);
  } catch (const std::system_error& e) {
    fail("写入 USER.md 失败: ", core::error_text(e.code()));
  }
  return json{{"agentId", agent_id},
              {"kbId", kb_id},
              {"syncedFiles", sections},
              {"userMdPath", core::utf8_lossy(user_md.string())}};
}

}  // namespace

// Asks agents.json first, then list_agents(), and last builds the default path. An unreadable or
// malformed agents.json only leads on to the next source, and its error text is dropped. An id
// known to neither source is no error: "ops" then gives agents/ops/workspace under the OpenClaw
// folder.
std::string resolve_agent_workspace_for_kb(const std::string& agent_id) {
  const fs::path agents_json = openclaw_dir() / "agents.json";
  std::error_code ec;
  if (fs::exists(agents_json, ec)) {
    std::string error;
    if (auto text = core::read_utf8_file(agents_json, error)) {
      if (auto list = core::parse_json_strict(*text, error)) {
        if (auto found = workspace_in(*list, agent_id)) return *found;
      }
    }
  }
  if (auto found = workspace_in(list_agents(), agent_id)) return *found;
  return (openclaw_dir() / "agents" / agent_id / "workspace").string();
}

void register_knowledge_sync_commands() {
  dispatch::register_handler("kb_sync_to_agent", [](const dispatch::Args& a) -> ordered_json {
    return sync_to_agent(a.text("kbId"), a.text("agentId"));
  });
}

}  // namespace commands
