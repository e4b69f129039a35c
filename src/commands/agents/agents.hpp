// The agents area: the agent registry, identity and model edits, agent backups, the detection of
// coding-agent programs and the wizard's workspaces.
//
// OpenClaw's agents: the list, creation and deletion through the `openclaw` program (agents.cpp);
// the display name, emoji and model edited in `openclaw.json`, and backups of an agent's data
// directory (edit.cpp). The panel keeps no store of agents of its own: every operation asks
// the program or the configuration afresh. Failures are thrown as dispatch::CommandError carrying
// the one user-facing text.
#pragma once
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace core {
class ZipWriter;
}

namespace commands {

// ---- the registry (agents.cpp) -------------------------------------------------------------------

// What `openclaw agents list --json` prints, taken out of the surrounding output as it is (an array
// normally, but whatever JSON value comes first).
nlohmann::json list_agents();

// Runs `openclaw agents add <name> --non-interactive --workspace <dir> --json [--model <model>]` and
// returns the list afterwards. Without a workspace (or with an empty one) the agent's lies in
// `<OpenClaw dir>/agents/<name>/workspace`.
nlohmann::json add_agent(const std::string& name, const std::string& model,
                         const std::optional<std::string>& workspace);

// Runs `openclaw agents delete --force <id>`; the default agent "main" is refused.
void delete_agent(const std::string& id);

// The workspace directory of the first listed agent with this id that has one.
std::string resolve_agent_workspace(const std::string& id);

// True for an agent id that may name a folder or file: one path component, not "." or "..".
bool is_single_path_component(std::string_view id);

// The refusal of an agent id that may not become a path component or a program argument.
[[noreturn]] void refuse_agent_id(std::string_view id);

// ---- edits and backups (edit.cpp) -----------------------------------------------------------

// Sets `identity.name` and `identity.emoji` of the agent's entry (empty or absent values leave the
// stored ones), then moves the workspace's IDENTITY.md aside, a copy kept below
// claim_agent_config_backup_dir().
void update_agent_identity(const std::string& id, const std::optional<std::string>& name,
                           const std::optional<std::string>& emoji);

// Replaces the entry's `model` with {"primary": model}.
void update_agent_model(const std::string& id, const std::string& model);

// Packs `<OpenClaw dir>/agents/<id>/` into `agent-<id>-<local time %Y%m%d-%H%M%S>.zip` in the
// system's temporary directory and returns the archive's full path.
std::string backup_agent(const std::string& id);

// Adds every regular file below `dir` (links followed, each directory entered once) to `zip`,
// named by its path relative to `base` with "/" between components. Directories make no entries.
void collect_dir_to_zip(core::ZipWriter& zip, const std::filesystem::path& base, const std::filesystem::path& dir);

// A new, empty folder `<panel runtime dir>/agent-config-backups/<local time %Y%m%d-%H%M%S>` for copies
// of workspace files about to be replaced or removed; when a folder of that second exists already,
// "-2", "-3", … are appended. The name is claimed by creating the folder, so two callers never share
// one. Throws std::system_error.
std::filesystem::path claim_agent_config_backup_dir();

void register_agent_list_commands();
void register_agent_edit_commands();

}  // namespace commands
