// The memory area: an agent's memory files and the archives they are exported to.
//
// Memory files of an agent: plain text files inside and beside its workspace, by category.
// `core` is the workspace itself (not descended), `archive` the folder `workspace-memory` beside
// the workspace, anything else the workspace's `memory` folder.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace commands {

// The folder of a category for the workspace `workspace` (a path as OpenClaw reports it). The
// archive lies beside the workspace; a workspace without a parent (the root, or an empty text)
// keeps it inside, as `memory-archive`.
std::filesystem::path memory_category_dir(const std::string& workspace, std::string_view category);

// True for a path the file commands accept: no "..", no NUL, not starting with "/" or "\", and
// no ":" as its second character. The empty path passes (it names the category folder itself).
bool memory_path_allowed(std::string_view path);

// True for a memory file's name: its extension is exactly md, txt, json or jsonl.
bool is_memory_file_name(std::string_view name);

// The category as it may appear in a file name: every character outside A-Z, a-z, 0-9, "_" and
// "-" becomes "_".
std::string memory_export_label(std::string_view category);

void register_memory_file_commands();

}  // namespace commands
