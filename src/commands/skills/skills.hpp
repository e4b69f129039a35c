// The skills area: the local skills of OpenClaw agents and the skill hub client (hub.hpp).
//
// Skills of OpenClaw agents as they lie on disk: the ordered skill roots, the front matter of a
// skill's SKILL.md, the scan that turns skill directories into the entries the pages show, and
// the checks the removing and validating commands make on a skill name.
#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace commands::skills {

// Source labels of the skill roots, in root order.
inline constexpr const char* kAgentLabel = "Agent 自定义";
inline constexpr const char* kOpenclawCustomLabel = "OpenClaw 自定义";
inline constexpr const char* kClaudeLabel = "Claude 自定义";
inline constexpr const char* kBuiltinLabel = "OpenClaw 内置";

struct SkillRoot {
  std::filesystem::path dir;
  std::string label;
};

// A path as text (invalid UTF-8 replaced by U+FFFD).
std::string path_text(const std::filesystem::path& path);

// Whether two paths name the same place by their components: repeated and trailing separators
// and "." components make no difference; links are not followed, letter case counts.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The agent's own skills directory (`<workspace>/skills`), or nothing for no agent, a blank id or
// the default agent "main". A listed agent uses its configured workspace; any other agent the
// default workspace below the OpenClaw directory, but only when its id is a plain folder name.
// An unreadable openclaw.json counts as no agent directory.
std::optional<std::filesystem::path> resolve_agent_skills_dir(const std::optional<std::string>& agent_id);

// The skill roots in search order: the agent directory (or the OpenClaw custom directory when
// there is none), the Claude directory, and OpenClaw's bundled skills beside its program. The
// first root is where a new skill goes. Nothing is created.
std::vector<SkillRoot> custom_skill_roots_for_agent(const std::optional<std::filesystem::path>& agent_dir);

// The first existing `<root>/<name>` in root order (links followed; a dangling link does not
// count), with the root it was found in. The name is joined as given.
struct FoundSkill {
  std::filesystem::path path;
  SkillRoot root;
};
std::optional<FoundSkill> find_skill(std::string_view name, const std::optional<std::filesystem::path>& agent_dir);
std::optional<std::filesystem::path> resolve_custom_skill_dir_with_agent(
    std::string_view name, const std::optional<std::filesystem::path>& agent_dir);

// The key-value lines between the opening "---" at byte 0 and the next "---" of a SKILL.md file;
// nothing when the file is unreadable, not UTF-8, has no such block or no pair in it.
using FrontMatter = std::map<std::string, std::string>;
std::optional<FrontMatter> parse_skill_frontmatter(const std::filesystem::path& file);

// True when `text` holds a control character (C0, DEL or C1). `text` is UTF-8.
bool has_control_char(std::string_view text);

// Whether a skill name may be looked up for removal or validation: one plain folder name (not
// empty, no "/", "\", "..", control character, not only dots).
bool valid_skill_name(std::string_view name);

// The dependencies of `names` that `<skill>/node_modules/<name>` lacks, in the given order.
std::vector<std::string> detect_missing_dependencies(const std::vector<std::string>& names,
                                                     const std::filesystem::path& skill_dir);

// The skill entries of every root for this agent directory, sorted by name (stable). Throws
// dispatch::CommandError "读取 Skills 目录失败 (<root>): <cause>" when a root cannot be listed.
std::vector<nlohmann::json> scan_local_skill_entries_for_agent(const std::optional<std::filesystem::path>& agent_dir);

// The results of `skills_list`, `skills_check`, `skills_info` and `skills_validate`.
nlohmann::json scan_local_skills(const std::optional<std::string>& agent_id);
nlohmann::json check_local_skills();
nlohmann::json scan_custom_skill_detail(const std::string& name, const std::optional<std::string>& agent_id);
nlohmann::json validate_skill(const std::string& name);

// How long a dependency install may run before its process group is killed (30 minutes);
// tests shorten it. `std::nullopt` restores the default.
void set_install_time_limit_for_tests(std::optional<std::chrono::milliseconds> limit);

}  // namespace commands::skills
