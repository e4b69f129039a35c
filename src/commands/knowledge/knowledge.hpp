// The knowledge area: the knowledge base's libraries, their documents and the digest sync into an agent.
//
// The knowledge base: document libraries kept below ~/.openclaw/tavlin-zazezedez/knowledge, the
// text of their documents (plain ones read directly, rich ones through outside converters with a
// cache beside the document) and the digest written into an agent's USER.md. Every operation
// reads the files it needs afresh; failures are thrown as dispatch::CommandError.
#pragma once
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace commands {

// ---- the store (libraries.cpp) -----------------------------------------------------------------

// `<home>/.openclaw/tavlin-zazezedez/knowledge`, computed afresh (relative when there is no home).
std::filesystem::path kb_root_dir();

// Refuses (CommandError "非法名称: <value>") a library id, document name or agent id that cannot be
// exactly one path component: empty, ".", "..", or holding "/" or NUL.
void require_kb_component(std::string_view value);

// The top-level array of index.json; empty when it is missing or does not read as an array.
std::vector<nlohmann::json> kb_read_index();
// Writes index.json (root made first). An existing index.json that does not read as an array is
// kept as `index.json.corrupt-<time>` before it is replaced.
void kb_write_index(const std::vector<nlohmann::json>& entries);
// The parsed `<root>/<id>/meta.json`, whatever its JSON type.
nlohmann::json kb_read_meta(const std::string& id);
void kb_write_meta(const std::string& id, const nlohmann::json& meta);

// The process-wide locks of index.json and of one library's meta.json: held around every
// read-modify-write of that file, so that concurrent calls all land.
std::unique_lock<std::mutex> kb_lock_index();
std::unique_lock<std::mutex> kb_lock_meta(const std::string& id);

// The current time stamp in the store's form (UTC, "+00:00", 0/3/6/9 fraction digits).
std::string kb_now();

// ---- documents and extraction (docs.cpp) ---------------------------------------------

// True when the name (ASCII letters lower-cased) ends with .pdf .docx .doc .xlsx .xls or .pptx.
bool is_rich_document(std::string_view name);
// The cache `<name>.extracted.txt` in `files_dir`, when it reads as UTF-8 text.
std::optional<std::string> read_extracted_cache(const std::filesystem::path& files_dir, const std::string& name);
// Extracts the document's text and, when it is not blank, writes the cache; nothing on failure.
std::optional<std::string> try_extract_and_cache(const std::filesystem::path& files_dir, const std::string& name);
// The converter chosen by the path's extension; nothing on failure.
std::optional<std::string> extract_text_from_file(const std::filesystem::path& path);

// How long one converter may run before its process group is killed (120 s unless changed).
std::chrono::milliseconds kb_converter_timeout();
void set_kb_converter_timeout(std::chrono::milliseconds limit);

// ---- sync into an agent (sync.cpp) ---------------------------------------------------

// The workspace of the agent: agents.json of the OpenClaw directory first, then the agent list,
// else `<OpenClaw dir>/agents/<id>/workspace`. Throws the agent list's failure.
std::string resolve_agent_workspace_for_kb(const std::string& agent_id);

void register_knowledge_doc_commands();
void register_knowledge_sync_commands();
void register_library_commands();

}  // namespace commands
