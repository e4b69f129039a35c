// The local skill scan: what each skill directory holds (SKILL.md, package.json, node_modules),
// as the entries of the list, check and info commands.
#include <algorithm>
#include <chrono>
#include <system_error>

#include "commands/skills/skills.hpp"
#include "core/fs.hpp"
#include "core/time_text.hpp"
#include "core/utf8.hpp"
#include "dispatch/command.hpp"

namespace commands::skills {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

constexpr const char* kPuzzlePiece = "\U0001F9E9";

// Follows links, so a dangling link counts as absent; an error such as a denied lookup also gives
// false instead of throwing.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// What one skill directory says about itself.
struct Inspection {
  // An unset field means that no source supplied it, which the entries show as null, as an empty
  // description or by leaving the member out.
  std::optional<std::string> description, homepage, version, author, full_path;
  std::vector<std::string> dependencies, missing;
  // True when SKILL.md exists and missing is empty; the front matter needn't be readable.
  bool ready = false;
};

// Treats a member of another type like an absent one, so a number given as "version" is ignored
// and doesn't throw.
std::optional<std::string> text_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Doesn't fail on absent or malformed files: each one just leaves its fields unset. A dangling
// link thus yields an empty inspection that isn't ready.
Inspection scan_single_skill(const fs::path& dir) {
  Inspection out;
  const fs::path manifest = dir / "SKILL.md";
  const bool has_manifest = present(manifest);
  std::optional<FrontMatter> front;
  if (has_manifest) front = parse_skill_frontmatter(manifest);
  if (front) {
    if (auto it = front->find("description"); it != front->end()) out.description = it->second;
    if (auto it = front->find("fullPath"); it != front->end()) out.full_path = it->second;
  }

  std::string error;
  if (auto text = core::read_utf8_file(dir / "package.json", error)) {
    // With exceptions turned off, bad JSON yields a discarded value, which isn't an object, so the
    // whole package file is then ignored.
    json package = json::parse(*text, nullptr, false);
    if (package.is_object()) {
      // SKILL.md has priority; package.json supplies the description only when the front matter
      // had none.
      if (!out.description) out.description = text_member(package, "description");
      out.homepage = text_member(package, "homepage");
      out.version = text_member(package, "version");
      // Accepts both forms of the field: "author": "Ann" and "author": {"name": "Ann"} give the
      // same result.
      if (auto author = package.find("author"); author != package.end()) {
        if (author->is_string()) {
          out.author = author->get<std::string>();
        } else if (author->is_object()) {
          out.author = text_member(*author, "name");
        }
      }
      if (auto deps = package.find("dependencies"); deps != package.end() && deps->is_object()) {
        for (const auto& item : deps->items()) out.dependencies.push_back(item.key());  // byte order
      }
    }
  }
  // Needs the dependencies gathered above; without a readable package file the list is empty and
  // nothing can be missing.
  out.missing = detect_missing_dependencies(out.dependencies, dir);
  out.ready = has_manifest && out.missing.empty();
  return out;
}

json skill_entry(const Inspection& skill, const std::string& name, const std::string& source,
                 const fs::path& path) {
  // Builds the shape shared by the list, check and info results. Only the values taken from the
  // inspection, name, source and path vary; the rest are constants. Unmet dependencies go to
  // "missingDeps", while the lists under "missing" stay empty.
  json entry = {
      {"name", name},
      {"description", skill.description.value_or("")},
      {"emoji", kPuzzlePiece},
      {"eligible", skill.ready},
      {"disabled", false},
      {"blockedByAllowlist", false},
      {"source", source},
      {"bundled", false},
      {"filePath", path_text(path)},
      {"homepage", skill.homepage ? json(*skill.homepage) : json(nullptr)},
      {"missing",
       {{"bins", json::array()},
        {"anyBins", json::array()},
        {"env", json::array()},
        {"config", json::array()},
        {"os", json::array()}}},
      {"missingDeps", skill.missing},
      {"install", json::array()},
  };
  // Left out when unset, unlike "homepage", which is then present as null.
  if (skill.full_path) entry["fullPath"] = *skill.full_path;
  return entry;
}

std::vector<std::string> scanned_roots(const std::vector<SkillRoot>& roots) {
  std::vector<std::string> out;
  // Includes roots that don't exist, so the diagnostic shows every place considered and not just
  // those that were read.
  for (const auto& root : roots) out.push_back(root.label + ": " + path_text(root.dir));
  return out;
}

std::vector<json> scan_roots(const std::vector<SkillRoot>& roots) {
  std::vector<json> entries;
  for (const auto& root : roots) {
    // An absent root is normal and skipped, whereas one that exists but can't be opened fails the
    // whole scan.
    if (!present(root.dir)) continue;
    std::error_code ec;
    fs::directory_iterator it(root.dir, ec);
    if (ec) throw CommandError("读取 Skills 目录失败 (" + path_text(root.dir) + "): " + core::error_text(ec));
    // increment reports through ec and turns the iterator into the end iterator on failure, so the
    // loop can stop just as it does after the last entry. The check after the loop tells the two
    // apart.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      // The entry's own type is read, not its target's, so dangling links stay in the list. A link
      // to a plain file is listed too, while plain files are skipped.
      const fs::file_status status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (!fs::is_directory(status) && !fs::is_symlink(status)) continue;
      const fs::path& path = it->path();
      // JSON text must be UTF-8, so the name is converted for display, while the scan itself uses
      // the original path.
      const std::string name = core::utf8_lossy(path.filename().native());
      entries.push_back(skill_entry(scan_single_skill(path), name, root.label, path));
    }
    if (ec) throw CommandError("读取 Skills 目录失败 (" + path_text(root.dir) + "): " + core::error_text(ec));
  }
  // Compares bytes, so "Zed" comes before "alpha". A name found in several roots appears once for
  // each, and the stable sort keeps those in root order, with the one find_skill would return
  // first.
  std::stable_sort(entries.begin(), entries.end(), [](const json& a, const json& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  return entries;
}

std::size_t ready_count(const std::vector<json>& entries) {
  return static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [](const json& e) { return e["eligible"].get<bool>(); }));
}

}  // namespace

std::vector<std::string> detect_missing_dependencies(const std::vector<std::string>& names, const fs::path& skill_dir) {
  const fs::path modules = skill_dir / "node_modules";
  // Without node_modules everything is missing; with no names the result is still empty, so a
  // skill without dependencies can be ready.
  if (!present(modules)) return names;
  std::vector<std::string> missing;
  for (const auto& name : names) {
    // Checks presence only, not the installed version. A scoped name such as "@scope/pkg" works
    // because its slash leads into the nested folder.
    if (!present(modules / name)) missing.push_back(name);
  }
  return missing;
}

std::vector<json> scan_local_skill_entries_for_agent(const std::optional<fs::path>& agent_dir) {
  return scan_roots(custom_skill_roots_for_agent(agent_dir));
}

json scan_local_skills(const std::optional<std::string>& agent_id) {
  // The same root list serves the scan and the diagnostic, so the reported places are the ones
  // that were scanned.
  const auto roots = custom_skill_roots_for_agent(resolve_agent_skills_dir(agent_id));
  const std::vector<json> entries = scan_roots(roots);
  json result = {{"skills", entries}, {"source", "local-scan"}, {"cliAvailable", false}};
  // Also taken when roots exist but hold no skills. This result has no "summary" and no
  // "scannedAt", so readers must check the status first.
  if (entries.empty()) {
    result["diagnostic"] = {{"status", "no-skills-dir"},
                            {"message", "未在本地自定义目录中发现 Skills"},
                            {"scannedRoots", scanned_roots(roots)},
                            {"cli", nullptr}};
    return result;
  }
  const std::size_t ready = ready_count(entries);
  // "missingDeps" counts every entry that isn't ready, including those without a SKILL.md: 5
  // entries with 3 ready give 2.
  result["summary"] = {{"total", entries.size()}, {"ready", ready}, {"missingDeps", entries.size() - ready}};
  result["diagnostic"] = {{"status", "scanned"},
                          {"scannedAt", core::rfc3339_utc(std::chrono::system_clock::now())},
                          {"scannedRoots", scanned_roots(roots)},
                          {"cli", nullptr}};
  return result;
}

json check_local_skills() {
  // No agent is passed, so the check covers the OpenClaw custom directory and the shared roots,
  // not an agent's own directory.
  const std::vector<json> entries = scan_local_skill_entries_for_agent(std::nullopt);
  const std::size_t ready = ready_count(entries);
  return {{"total", entries.size()}, {"ready", ready}, {"missingDeps", entries.size() - ready}, {"skills", entries}};
}

json scan_custom_skill_detail(const std::string& name, const std::optional<std::string>& agent_id) {
  // Looks the name up without listing the roots, so an unreadable root that would fail the list
  // command need not fail this one.
  auto found = find_skill(name, resolve_agent_skills_dir(agent_id));
  if (!found) throw CommandError("Skill「" + name + "」不存在");
  const Inspection skill = scan_single_skill(found->path);
  json detail = skill_entry(skill, name, found->root.label, found->path);
  // Extends the common entry with fields that the list doesn't carry; version and author are null
  // when unset.
  detail["version"] = skill.version ? json(*skill.version) : json(nullptr);
  detail["author"] = skill.author ? json(*skill.author) : json(nullptr);
  detail["dependencies"] = skill.dependencies;
  detail["requirements"] = {{"bins", json::array()}, {"env", json::array()}, {"config", json::array()}};
  return detail;
}

}  // namespace commands::skills
