// Hermes Agent's skills (Markdown files under <home>/skills, one level of categories), read-only,
// and its two memory files under <home>/memories, read and replaced whole.
#include "commands/hermes/agent_api.hpp"
#include "commands/hermes/runtime.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace hermes {
namespace fs = std::filesystem;
using dispatch::CommandError;
using nlohmann::ordered_json;

namespace {

// Counted in bytes, not characters. The "..." comes on top, so a shortened description can reach
// 203 bytes.
constexpr size_t kDescriptionBytes = 200;

std::string name_text(const fs::path& p) { return core::utf8_lossy(p.filename().native()); }

// A file that cannot be read counts as empty, so a skill still shows up in the list, named after
// its file.
std::string read_or_empty(const fs::path& p) {
  std::error_code ec;
  return core::utf8_lossy(core::read_file(p, ec).value_or(std::string()));
}

// Lines end at line feeds; a carriage return before one is dropped.
std::vector<std::string_view> lines_of(std::string_view text) { return core::split_lines(text); }

// Takes the first line that starts with "# ", wherever it stands; "## Usage" does not match.
// Without one the last three bytes of the file name go: "git.md" gives "git". The name must
// therefore end in ".md", which hermes_skills_list checks before it builds an entry.
std::string skill_name(std::string_view text, const std::string& file) {
  for (auto line : lines_of(text)) {
    if (line.starts_with("# ")) return std::string(core::trim_unicode(line.substr(2)));
  }
  return file.substr(0, file.size() - 3);
}

// Picks the first line that is no heading and has more than 10 bytes once trimmed. That passes
// over short lines such as "---", and "Short one." with exactly 10 bytes is skipped as well. A
// text without such a line gives an empty description.
std::string skill_description(std::string_view text) {
  for (auto line : lines_of(text)) {
    if (line.starts_with('#')) continue;
    std::string_view t = core::trim_unicode(line);
    if (t.size() <= 10) continue;
    if (t.size() > kDescriptionBytes) return std::string(core::utf8_cut(t, kDescriptionBytes)) + "...";
    return std::string(t);
  }
  return {};
}

ordered_json skill_entry(const fs::path& file, bool with_description) {
  const std::string text = read_or_empty(file);
  const std::string name = name_text(file);
  return ordered_json{{"file", name},
                      {"name", skill_name(text, name)},
                      {"description", with_description ? skill_description(text) : std::string()},
                      {"path", core::utf8_lossy(file.native())}};
}

// Builds one group for each category folder that holds skills. A Markdown file directly under
// skills gets a group of its own named "_root", so two such files give two "_root" groups, and
// their descriptions are left empty.
ordered_json hermes_skills_list(const dispatch::Args&) {
  const fs::path dir = hermes_home() / "skills";
  std::error_code ec;
  // A missing folder means no skills, not an error. The link itself is looked at, not its target:
  // a dangling link counts as present and fails when opened below.
  if (!fs::exists(fs::symlink_status(dir, ec))) return ordered_json::array();
  fs::directory_iterator it(dir, ec);
  if (ec) throw CommandError("Failed to read skills dir: " + core::error_text(ec));
  ordered_json groups = ordered_json::array();
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw CommandError("Failed to read skills dir: " + core::error_text(ec));
    std::error_code type_ec;
    // Links are not followed here, so a link to a folder is not entered as a category; it is
    // treated like a file and judged by its name.
    const auto status = it->symlink_status(type_ec);
    if (type_ec) continue;
    const std::string name = name_text(it->path());
    if (!fs::is_directory(status)) {
      if (!name.ends_with(".md")) continue;
      groups.push_back(ordered_json{{"category", "_root"}, {"skills", ordered_json::array({skill_entry(it->path(), false)})}});
      continue;
    }
    ordered_json skills = ordered_json::array();
    std::error_code sub_ec;
    fs::directory_iterator sub(it->path(), sub_ec);
    // An unreadable category is left out, while failing to open the skills folder itself fails the
    // whole command.
    if (sub_ec) continue;
    for (fs::directory_iterator sub_end; sub != sub_end; sub.increment(sub_ec)) {
      if (sub_ec) break;
      if (name_text(sub->path()).ends_with(".md")) skills.push_back(skill_entry(sub->path(), true));
    }
    if (!skills.empty()) groups.push_back(ordered_json{{"category", name}, {"skills", std::move(skills)}});
  }
  return groups;
}

// Compares whole path components, so /a/skills2/x is not inside /a/skills although the text begins
// the same. Both paths must already be canonical, because ".." and links are not resolved here.
// The folder counts as inside itself.
bool inside(const fs::path& file, const fs::path& dir) {
  auto f = file.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

// The page names the file by path, so both that path and the skills folder are resolved before
// they are compared. "skills/../config.yaml" under the Hermes home becomes "config.yaml" beside
// the folder and is refused. A file that does not exist already fails at the resolving step.
ordered_json hermes_skill_detail(const dispatch::Args& args) {
  const fs::path file = args.text("filePath");
  std::error_code ec;
  const fs::path real = fs::canonical(file, ec);
  if (ec) throw CommandError("Path error: " + core::error_text(ec));
  const fs::path real_dir = fs::canonical(hermes_home() / "skills", ec);
  if (ec) throw CommandError("Path error: " + core::error_text(ec));
  if (!inside(real, real_dir)) throw CommandError("Access denied");
  std::string error;
  // Reads the resolved path that was compared, not the one the page gave.
  auto text = core::read_utf8_file(real, error);
  if (!text) throw CommandError("Failed to read skill: " + error);
  return *text;
}

// The type only chooses between two fixed names and does not become part of the path. Exactly
// "user" selects USER.md; no type, or any other text such as "User", selects MEMORY.md.
fs::path memory_file(const std::optional<std::string>& type) {
  return hermes_home() / "memories" / (type && *type == "user" ? "USER.md" : "MEMORY.md");
}

ordered_json hermes_memory_read(const dispatch::Args& args) {
  const fs::path file = memory_file(args.opt_text("type"));
  std::error_code ec;
  // A memory file that was not written yet reads as empty text, so the page needs no special case
  // for a new install.
  if (!fs::exists(file, ec)) return "";
  std::string error;
  auto text = core::read_utf8_file(file, error);
  if (!text) throw CommandError("Failed to read memory: " + error);
  return *text;
}

ordered_json hermes_memory_write(const dispatch::Args& args) {
  const fs::path file = memory_file(args.opt_text("type"));
  std::error_code ec;
  // The error code is what counts: the function also returns false when the folder is already
  // there, which is no failure.
  fs::create_directories(file.parent_path(), ec);
  if (ec) throw CommandError("Failed to create dir: " + core::error_text(ec));
  try {
    // Whole-file replacement: a reader (or the agent) never sees half a file, and the mode stays.
    core::atomic_write(file, args.text("content"));
  } catch (const std::system_error& e) {
    throw CommandError("Failed to write memory: " + core::error_text(e.code()));
  }
  return "ok";
}

}  // namespace

void register_skill_memory_commands() {
  dispatch::register_handler("hermes_skills_list", hermes_skills_list);
  dispatch::register_handler("hermes_skill_detail", hermes_skill_detail);
  dispatch::register_handler("hermes_memory_read", hermes_memory_read);
  dispatch::register_handler("hermes_memory_write", hermes_memory_write);
}

}  // namespace hermes
