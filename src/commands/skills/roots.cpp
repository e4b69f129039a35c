// Where skills are looked for, and what a SKILL.md says about itself.
#include <system_error>

#include "commands/config/store.hpp"
#include "commands/panel/panel.hpp"
#include "commands/skills/skills.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "dispatch/command.hpp"
#include "utils.hpp"

namespace commands::skills {
namespace fs = std::filesystem;

namespace {

// The components of a path as compared by same_path: no empty ones (doubled or trailing
// separators) and no "." except one that starts a relative path.
std::vector<std::string> components(const fs::path& path) {
  // Splits on "/" only and leaves ".." as it is, so "/a//b/./c/" gives "/", "a", "b", "c". A
  // relative "./a" gives ".", "a" and therefore differs from "a".
  const std::string& text = path.native();
  std::vector<std::string> out;
  if (!text.empty() && text.front() == '/') out.emplace_back("/");
  std::size_t start = 0;
  // The bound is inclusive so that the last part is handled even without a trailing slash; setting
  // start one past the slash then ends the loop, also for an empty path.
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    std::string part = text.substr(start, slash - start);
    const bool leading_dot = part == "." && out.empty();
    if (!part.empty() && (part != "." || leading_dot)) out.push_back(std::move(part));
    start = slash + 1;
  }
  return out;
}

bool only_dots(std::string_view text) { return !text.empty() && text.find_first_not_of('.') == std::string_view::npos; }

// An id that may stand as one folder below `agents/`.
bool plain_folder_name(std::string_view id) {
  // Stricter than a single component needs: "a..b" is refused as well as "..", while ".hidden"
  // passes because it isn't made of dots alone.
  return !id.empty() && !only_dots(id) && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos && id.find("..") == std::string_view::npos && !has_control_char(id);
}

// Returns nothing both for an unlisted id and for a listed one without a usable workspace, so the
// caller falls back to the default workspace in either case.
std::optional<std::string> listed_workspace(const json& config, const std::string& id) {
  auto agents = config.find("agents");
  if (agents == config.end() || !agents->is_object()) return std::nullopt;
  auto list = agents->find("list");
  if (list == agents->end() || !list->is_array()) return std::nullopt;
  for (const json& agent : *list) {
    if (!agent.is_object()) continue;
    auto agent_id = agent.find("id");
    if (agent_id == agent.end() || !agent_id->is_string() || agent_id->get_ref<const std::string&>() != id) continue;
    // Only the first element with this id is looked at.
    auto workspace = agent.find("workspace");
    if (workspace == agent.end() || !workspace->is_string()) return std::nullopt;
    std::string_view trimmed = core::trim_unicode(workspace->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    // The trimmed view points into the config, so the text is copied for a result that can outlive
    // it.
    return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace

// Lossy, so the result is for display and JSON only; a path with invalid UTF-8 can't be opened
// again from this text.
std::string path_text(const fs::path& path) { return core::utf8_lossy(path.native()); }

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool has_control_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed, and bytes from 0x80 up would then be negative and pass as less
    // than 0x20.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // C1 controls U+0080..U+009F: C2 80..C2 9F.
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool valid_skill_name(std::string_view name) { return plain_folder_name(name); }

std::optional<fs::path> resolve_agent_skills_dir(const std::optional<std::string>& agent_id) {
  if (!agent_id) return std::nullopt;
  // The id is made valid UTF-8 before trimming, and the trimmed view is copied before the
  // temporary it points into goes away.
  const std::string id(core::trim_unicode(core::utf8_lossy(*agent_id)));
  if (id.empty() || id == "main") return std::nullopt;

  json config;
  try {
    config = read_openclaw_config();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string workspace;
  // A configured workspace may be any path, so the folder name check applies only in the other
  // branch, where the id itself becomes part of the path.
  if (auto listed = config.is_object() ? listed_workspace(config, id) : std::nullopt) {
    workspace = std::move(*listed);
  } else {
    // The default workspace of an unlisted agent: the id becomes a folder name, so it must not
    // lead anywhere else.
    if (!plain_folder_name(id)) return std::nullopt;
    workspace = (openclaw_dir() / "agents" / id / "workspace").native();
  }

  std::string_view text = core::trim_unicode(workspace);
  fs::path path;
  // Only "~" followed by a separator is expanded: with home "/home/u", "~/work" becomes
  // "/home/u/work". A form such as "~bob/work" is taken as a relative path.
  if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
    const std::string rest(text.substr(2));
    auto home = core::home_dir();
    // Without a home directory the rest stays relative and is joined to the current directory
    // below.
    path = home ? *home / rest : fs::path(rest);
  } else {
    path = fs::path(std::string(text));
  }
  if (!path.is_absolute()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // If the current directory can't be read, the path stays relative instead of the lookup
    // failing.
    if (!ec) path = cwd / path;
  }
  return path / "skills";
}

std::vector<SkillRoot> custom_skill_roots_for_agent(const std::optional<fs::path>& agent_dir) {
  std::vector<SkillRoot> roots;
  // Exactly one of these two comes first; an agent directory replaces the OpenClaw custom
  // directory and isn't searched in addition to it. Neither is checked for existence.
  if (agent_dir) {
    roots.push_back({*agent_dir, kAgentLabel});
  } else {
    roots.push_back({openclaw_dir() / "skills", kOpenclawCustomLabel});
  }
  // Keeps a directory from being scanned twice under two labels, for example when an agent's
  // workspace is the home directory's ".claude" folder. The first label wins.
  auto listed = [&roots](const fs::path& dir) {
    for (const auto& root : roots) {
      if (same_path(root.dir, dir)) return true;
    }
    return false;
  };

  if (auto home = core::home_dir()) {
    fs::path claude = *home / ".claude" / "skills";
    if (!listed(claude)) roots.push_back({claude, kClaudeLabel});
  }

  if (auto cli = utils::resolve_openclaw_cli_path()) {
    fs::path program(*cli);
    std::error_code ec;
    // The program is often reached through a link, and the bundled skills lie near the real file.
    // If resolving fails, the path is used as found.
    fs::path canonical = fs::canonical(program, ec);
    if (!ec) program = canonical;
    fs::path dir = program.parent_path();
    // Looks beside the program first, then one level up: for "/opt/x/bin/prog" that is
    // "/opt/x/bin/skills", then "/opt/x/skills". At most one of them is added.
    for (const fs::path& candidate : {dir, dir.parent_path()}) {
      fs::path skills = candidate / "skills";
      std::error_code dir_ec;
      if (!fs::is_directory(skills, dir_ec) || listed(skills)) continue;
      roots.push_back({skills, kBuiltinLabel});
      break;
    }
  }
  return roots;
}

std::optional<FoundSkill> find_skill(std::string_view name, const std::optional<fs::path>& agent_dir) {
  // Root order settles duplicates: a skill in an earlier root hides one of the same name in a
  // later root. The root travels with the result because callers need its label and directory.
  for (auto& root : custom_skill_roots_for_agent(agent_dir)) {
    fs::path path = root.dir / fs::path(std::string(name));
    std::error_code ec;
    // A link counts as the skill even when its target is gone: the list shows it, so it can be
    // looked at and removed.
    if (fs::exists(fs::symlink_status(path, ec))) return FoundSkill{std::move(path), std::move(root)};
  }
  return std::nullopt;
}

std::optional<fs::path> resolve_custom_skill_dir_with_agent(std::string_view name,
                                                            const std::optional<fs::path>& agent_dir) {
  if (auto found = find_skill(name, agent_dir)) return std::move(found->path);
  return std::nullopt;
}

std::optional<FrontMatter> parse_skill_frontmatter(const fs::path& file) {
  std::string error;
  auto text = core::read_utf8_file(file, error);
  // compare also rejects a text shorter than three bytes, so the search from offset 3 below starts
  // within the text or at its end.
  if (!text || text->compare(0, 3, "---") != 0) return std::nullopt;
  const std::size_t close = text->find("---", 3);
  if (close == std::string::npos) return std::nullopt;
  const std::string_view block = std::string_view(*text).substr(3, close - 3);

  FrontMatter pairs;
  std::size_t start = 0;
  while (start <= block.size()) {
    std::size_t nl = block.find('\n', start);
    if (nl == std::string_view::npos) nl = block.size();
    std::string_view line = block.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = nl + 1;

    line = core::trim_unicode(line);
    // Splits at the first colon only, so "time: 10:30" gives the key "time" and the value "10:30".
    // Lines without a colon, such as the rest of the opening line, are skipped.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = core::trim_unicode(line.substr(0, colon));
    std::string_view value = core::trim_unicode(line.substr(colon + 1));
    // Strips double quotes, then single ones, any number at either end and unpaired ones too. The
    // order matters: "'a'" in double quotes loses both kinds, but the reverse nesting keeps its
    // inner double quotes.
    for (char quote : {'"', '\''}) {
      while (!value.empty() && value.front() == quote) value.remove_prefix(1);
      while (!value.empty() && value.back() == quote) value.remove_suffix(1);
    }
    value = core::trim_unicode(value);
    if (key.empty() || value.empty()) continue;
    // A repeated key takes its last non-empty value, since empty values were skipped above.
    pairs[std::string(key)] = std::string(value);
  }
  // A returned map therefore holds at least one pair.
  if (pairs.empty()) return std::nullopt;
  return pairs;
}

}  // namespace commands::skills
