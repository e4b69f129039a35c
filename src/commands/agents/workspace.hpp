// Agent workspaces as the wizard sees them: the Markdown files that shape an agent, read as prompt
// sources, compared with what a model generated, and written with a backup copy of what they
// replace. Failures are thrown as dispatch::CommandError carrying the one user-facing text.
#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace commands {

// At most this many characters (Unicode scalar values) of one source file reach a prompt.
inline constexpr std::size_t kSourceBudget = 6000;
// What replaces the cut-off end of a longer source (27 characters).
inline constexpr std::string_view kSourceTruncationMarker =
    "\n\n[内容已截断，仅保留前文以控制预览和提示词体积。]";

// The source records {sourceRole, name, path, exists, content} of the workspace files below `dir`:
// the five core files, then, when `scope` is exactly "core_and_common", the four common ones.
nlohmann::ordered_json collect_source_files(const std::filesystem::path& dir, std::string_view scope,
                                            std::string_view role);

// `text` (valid UTF-8) cut to the source budget, the marker closing a cut text.
std::string truncate_source_content(std::string_view text);

// One line of at most 160 characters, "..." appended when it was longer.
std::string excerpt(std::string_view text);

// Lines of a text: split at line feeds, a final line feed opening no further line.
std::size_t count_lines(std::string_view text);

// {status, currentExcerpt, currentLines, nextExcerpt, nextLines} of replacing `current` by `next`.
nlohmann::ordered_json summarize_diff(const std::optional<std::string>& current, std::string_view next);

// The workspace of an agent still to be created: its `workspace` when given, else
// `<OpenClaw dir>/agents/<id>/workspace`. The trimmed id must be one that may name a folder and
// be passed to the program.
std::filesystem::path derive_workspace_from_create_spec(const nlohmann::json& create_spec);

struct TargetWorkspace {
  std::filesystem::path workspace;
  std::optional<std::string> agent_id;
  bool exists = false;
};

// Where a generated target's files go: the listed agent named by `agentId`, else the workspace
// of its `createSpec`.
TargetWorkspace resolve_workspace_for_target(const nlohmann::json& target);

// Accepts the four files the generator may write; refuses every other name.
void validate_target_file_name(std::string_view name);

nlohmann::ordered_json preview_agent_workspace_generation(const nlohmann::json& payload);
nlohmann::ordered_json apply_agent_workspace_generation(const nlohmann::json& payload);

}  // namespace commands
