// Agent workspaces designed by the wizard: `preview_agent_workspace_generation` reads an agent's
// workspace files as prompt sources and tells what a generated file set would change;
// `apply_agent_workspace_generation` creates the agents the wizard designed, copies every file it
// replaces into a fresh backup folder of the panel and writes the new files. Both find agents
// afresh through `openclaw agents list --json`; nothing is cached.
#include "commands/agents/workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "commands/agents/agents.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

// Array order is the order of the source records. USER.md is read here but is not in
// kWritableFiles, so generated content can never replace it.
constexpr std::array<const char*, 5> kCoreFiles = {"IDENTITY.md", "SOUL.md", "USER.md", "AGENTS.md", "TOOLS.md"};
constexpr std::array<const char*, 4> kCommonFiles = {"agent.md", "AGENT.md", "CLAUDE.md", "README.md"};
constexpr std::array<const char*, 4> kWritableFiles = {"IDENTITY.md", "SOUL.md", "AGENTS.md", "TOOLS.md"};
constexpr std::size_t kExcerptChars = 160;

// A path on disk may hold bytes that are not UTF-8, and nlohmann's `dump` throws on such strings
// by default. The lossy form is for replies only; file access keeps using the `fs::path` itself.
std::string path_text(const fs::path& path) { return core::utf8_lossy(path.native()); }

// Characters (scalar values) of valid UTF-8: every byte that does not continue a sequence.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them alone.
  // The comparison adds 1 or 0: "é" (C3 A9) counts once.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `chars` characters of valid UTF-8.
std::string_view char_prefix(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls on the lead byte of the first character too many, so no sequence is split.
      // "aéb" with `chars` 2 reaches 'b' at i = 3 with two characters seen and returns the 3 bytes
      // of "aé".
      if (seen == chars) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

// The bytes of a regular file, or nothing when there is none or it cannot be read. A pipe or a
// device standing at a workspace name is never opened for reading to its end. `mode` gets the
// file's permission bits.
std::optional<std::string> read_regular_bytes(const fs::path& path, mode_t* mode = nullptr) {
  std::error_code ec;
  auto data = core::read_file(path, ec);
  if (!data) return std::nullopt;
  if (mode) {
    // The mask drops the file type and the setuid, setgid and sticky bits. If the file vanishes
    // between the read and this call, 0644 stands in.
    struct stat st {};
    *mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
  }
  return data;
}

// The file as UTF-8 text, or nothing when it is missing, unreadable, not a regular file or not text.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = read_regular_bytes(path);
  // The character counting and cutting above rely on valid UTF-8, and so does serializing the
  // reply. Other encodings are therefore treated like a missing file.
  if (!bytes || !core::utf8_valid(*bytes)) return std::nullopt;
  return bytes;
}

// The pointer refers into `object`, so it holds only while that value lives unchanged. A key whose
// value is null gives a pointer to a JSON null, not nullptr; callers have to test the type
// themselves.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A create spec names its agent by `agentId`, or by `id` when it has no `agentId` at all.
const json* create_spec_id(const json& spec) {
  const json* id = member(spec, "agentId");
  // An `agentId` that is null or not a string still wins over `id`; callers then see a spec
  // without a usable id.
  return id ? id : member(spec, "id");
}

// An id that may become a folder below agents/ and an argument of `openclaw`.
void check_agent_id(std::string_view id) {
  // Both callers pass a trimmed, non-empty id, which `front()` needs. A leading '-' is refused
  // because the program could take the id for an option.
  if (!is_single_path_component(id) || id.front() == '-') refuse_agent_id(id);
}

// The trimmed id of a create spec that designs an agent, or nothing when it names none.
std::optional<std::string> designed_agent_id(const json& target) {
  // Nothing is thrown here: a target without a usable spec is simply one that creates no agent.
  // The caller decides whether the id is acceptable.
  const json* spec = member(target, "createSpec");
  if (!spec || !spec->is_object()) return std::nullopt;
  const json* id = create_spec_id(*spec);
  if (!id || !id->is_string()) return std::nullopt;
  std::string trimmed(core::trim_unicode(id->get_ref<const std::string&>()));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The content a generated file is written with: a text as it is, anything else as empty.
std::string file_content(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

fs::path backup_base() { return panel_runtime_dir() / "agent-config-backups"; }

// The folder of one target below the apply's backup folder: its agent id, else its text key,
// whichever first is a single safe path component; else "target".
std::string backup_subfolder(const TargetWorkspace& resolved, const json& target) {
  // The id comes from the payload and is joined to the backup path, so one with a separator must
  // not be used as a folder name.
  if (resolved.agent_id && is_single_path_component(*resolved.agent_id)) return *resolved.agent_id;
  if (auto key = text_member(target, "key"); key && is_single_path_component(*key)) return *key;
  return "target";
}

[[noreturn]] void fail(std::string_view prefix, const std::error_code& ec) {
  throw CommandError(std::string(prefix) + core::error_text(ec));
}

}  // namespace

// ---- shared operations -----------------------------------------------------------------------------

std::string truncate_source_content(std::string_view text) {
  if (char_count(text) <= kSourceBudget) return std::string(text);
  // The marker's own length comes off the budget: 6000 - 27 = 5973 characters are kept, and the
  // result is exactly 6000 characters long.
  std::string out(char_prefix(text, kSourceBudget - char_count(kSourceTruncationMarker)));
  out += kSourceTruncationMarker;
  return out;
}

std::string excerpt(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (char c : text) {
    // Dropping '\r' and turning '\n' into a space makes "a\r\nb" into "a b", with one space for a
    // CRLF line end.
    if (c == '\r') continue;
    line += c == '\n' ? ' ' : c;
  }
  std::string trimmed(core::trim_unicode(line));
  // Measured after trimming, so blank lines at the start use up none of the 160 characters. A cut
  // excerpt is 163 characters long with its dots.
  if (char_count(trimmed) <= kExcerptChars) return trimmed;
  std::string out(char_prefix(trimmed, kExcerptChars));
  out += "...";
  return out;
}

std::size_t count_lines(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // Counts a last line that has no line feed: "a\nb" has one feed and gives 2, "a\nb\n" has two
  // and also gives 2, and an empty text gives 0.
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

ordered_json summarize_diff(const std::optional<std::string>& current, std::string_view next) {
  std::string status;
  // A file holding only white space counts as "created" too, although its excerpt is then "" and
  // its line count a number. Null in those two fields means there was no readable text at all.
  if (!current || core::trim_unicode(*current).empty()) {
    status = "created";
  } else {
    // Compares the whole texts byte by byte, so a change of line ends alone is "updated" even when
    // both excerpts look the same.
    status = *current == next ? "unchanged" : "updated";
  }
  ordered_json out;
  out["status"] = status;
  out["currentExcerpt"] = current ? ordered_json(excerpt(*current)) : ordered_json(nullptr);
  out["nextExcerpt"] = excerpt(next);
  out["currentLines"] = current ? ordered_json(count_lines(*current)) : ordered_json(nullptr);
  out["nextLines"] = count_lines(next);
  return out;
}

ordered_json collect_source_files(const fs::path& dir, std::string_view scope, std::string_view role) {
  ordered_json records = ordered_json::array();
  // Adds a record for a missing file as well, with `exists` false and `content` null, so the
  // result always has 5 or 9 entries. `exists` is also false for a file that is there but is not
  // readable as text.
  auto add = [&](const char* name) {
    const fs::path path = dir / name;
    auto text = read_text(path);
    ordered_json record;
    record["sourceRole"] = role;
    record["name"] = name;
    record["path"] = path_text(path);
    record["exists"] = text.has_value();
    record["content"] = text ? ordered_json(truncate_source_content(*text)) : ordered_json(nullptr);
    records.push_back(std::move(record));
  };
  for (const char* name : kCoreFiles) add(name);
  if (scope == "core_and_common") {
    for (const char* name : kCommonFiles) add(name);
  }
  return records;
}

fs::path derive_workspace_from_create_spec(const json& create_spec) {
  const json* id = create_spec_id(create_spec);
  std::string trimmed = id && id->is_string() ? std::string(core::trim_unicode(id->get_ref<const std::string&>())) : "";
  if (trimmed.empty()) throw CommandError("createSpec.agentId 不能为空");
  // Checked even when the spec brings its own `workspace`, since the id is still handed to
  // `add_agent`.
  check_agent_id(trimmed);
  if (auto workspace = text_member(create_spec, "workspace")) {
    std::string given(core::trim_unicode(*workspace));
    // A blank `workspace` falls through to the default folder; any other is used as written apart
    // from trimming, without expanding "~".
    if (!given.empty()) return fs::path(given);
  }
  return openclaw_dir() / "agents" / trimmed / "workspace";
}

TargetWorkspace resolve_workspace_for_target(const json& target) {
  TargetWorkspace out;
  const json* spec = member(target, "createSpec");
  // A text `agentId` wins over `createSpec` when a target has both. The agent must then be listed
  // already, while the spec's folder is only computed and need not exist.
  if (auto agent_id = text_member(target, "agentId")) {
    out.workspace = resolve_agent_workspace(*agent_id);
    out.agent_id = std::move(agent_id);
  } else if (spec && spec->is_object()) {
    const json* id = create_spec_id(*spec);
    if (id && id->is_string()) out.agent_id = id->get<std::string>();
    out.workspace = derive_workspace_from_create_spec(*spec);
  } else {
    throw CommandError("预览目标缺少 agentId 或 createSpec");
  }
  std::error_code ec;
  // `symlink_status` does not follow links, so a dangling link at the workspace path counts as
  // existing. With `ec` given, a failed lookup yields false instead of throwing.
  out.exists = fs::exists(fs::symlink_status(out.workspace, ec));
  return out;
}

void validate_target_file_name(std::string_view name) {
  for (const char* allowed : kWritableFiles) {
    // The match is exact and case-sensitive. As callers join the name to the workspace path, this
    // also keeps out names with a separator or "..".
    if (name == allowed) return;
  }
  throw CommandError("不支持写入目标文件: " + std::string(name));
}

// ---- preview ---------------------------------------------------------------------------------------

ordered_json preview_agent_workspace_generation(const json& payload) {
  const std::string mode = text_member(payload, "mode").value_or("configure");
  const std::string scope = text_member(payload, "sourceScope").value_or("core_and_common");
  const std::optional<std::string> agent_id = text_member(payload, "agentId");
  const std::optional<std::string> parent_id = text_member(payload, "parentAgentId");
  const json* create_spec = member(payload, "createSpec");
  if (create_spec && !create_spec->is_object()) create_spec = nullptr;
  auto flag = [&](const char* key) {
    const json* value = member(payload, key);
    // Only an explicit `false` switches reading off; a missing or non-boolean value means true.
    return value && value->is_boolean() ? value->get<bool>() : true;
  };
  const bool read_target = flag("readTargetSources");
  const bool read_parent = flag("readParentSources");

  ordered_json context;
  context["mode"] = mode;
  context["sourceScope"] = scope;
  context["agentId"] = agent_id ? ordered_json(*agent_id) : ordered_json(nullptr);
  context["parentAgentId"] = parent_id ? ordered_json(*parent_id) : ordered_json(nullptr);
  ordered_json sources = ordered_json::array();
  auto append = [&](const ordered_json& records) {
    for (const auto& record : records) sources.push_back(record);
  };

  // "configure" needs a listed agent. Any other mode works from `createSpec`, and without one no
  // target sources are collected, leaving at most those of the parent.
  if (mode == "configure") {
    if (!agent_id) throw CommandError("agentId 不能为空");
    const fs::path workspace = resolve_agent_workspace(*agent_id);
    context["workspace"] = path_text(workspace);
    if (read_target) append(collect_source_files(workspace, scope, "target"));
  } else if (create_spec) {
    const fs::path workspace = derive_workspace_from_create_spec(*create_spec);
    std::error_code ec;
    context["workspace"] = path_text(workspace);
    context["targetExists"] = fs::exists(fs::symlink_status(workspace, ec));
    if (read_target) append(collect_source_files(workspace, scope, "target"));
  }

  // Runs in every mode and after the target's part, so parent records follow target records in
  // `sources`. The parent's workspace is resolved and reported even when its files are not to be
  // read.
  if (parent_id) {
    const fs::path workspace = resolve_agent_workspace(*parent_id);
    context["parentWorkspace"] = path_text(workspace);
    if (read_parent) append(collect_source_files(workspace, scope, "parent"));
  }

  ordered_json previews = ordered_json::array();
  const json* targets = member(payload, "generatedTargets");
  // Targets are optional here, for a call that only wants the sources; apply refuses a payload
  // without them.
  if (targets && targets->is_array()) {
    // The base folder only: the folder of a single run is claimed by apply, and the preview
    // creates nothing on disk.
    const std::string root = path_text(backup_base());
    for (const auto& target : *targets) {
      const TargetWorkspace resolved = resolve_workspace_for_target(target);
      const std::string label = text_member(target, "label").value_or("Agent");
      const json* files = member(target, "files");
      if (!files || !files->is_object()) throw CommandError("generatedTargets.files 格式错误");
      ordered_json diffs = ordered_json::object();
      ordered_json backup_files = ordered_json::array();
      for (const auto& [name, value] : files->items()) {
        validate_target_file_name(name);
        auto current = read_text(resolved.workspace / name);
        if (current) backup_files.push_back(name);
        diffs[name] = summarize_diff(current, file_content(value));
      }
      const json* key = member(target, "key");
      ordered_json preview;
      // `key` is echoed with whatever type it has, so the caller can match previews to targets.
      // Going through text converts it from `json` to `ordered_json`.
      preview["key"] = key && !key->is_null() ? ordered_json::parse(key->dump()) : ordered_json("target");
      preview["label"] = label;
      preview["agentId"] = resolved.agent_id ? ordered_json(*resolved.agent_id) : ordered_json(nullptr);
      preview["workspace"] = path_text(resolved.workspace);
      preview["exists"] = resolved.exists;
      preview["diffs"] = std::move(diffs);
      preview["backupPlan"] = {{"root", root}, {"files", std::move(backup_files)}};
      previews.push_back(std::move(preview));
    }
  }

  ordered_json result;
  result["sourceScope"] = scope;
  result["sources"] = std::move(sources);
  result["context"] = std::move(context);
  result["previewTargets"] = std::move(previews);
  result["targetFiles"] = ordered_json::array();
  for (const char* name : kWritableFiles) result["targetFiles"].push_back(name);
  return result;
}

// ---- apply -----------------------------------------------------------------------------------------

ordered_json apply_agent_workspace_generation(const json& payload) {
  const json* targets = member(payload, "generatedTargets");
  if (!targets || !targets->is_array() || targets->empty()) throw CommandError("generatedTargets 不能为空");
  // An id from the payload becomes a folder and a program argument: every one is checked before
  // anything is made.
  for (const auto& target : *targets) {
    if (auto id = designed_agent_id(target)) check_agent_id(*id);
  }

  fs::path backup_root;
  try {
    // Claimed before any agent is added, so that a failure here leaves agents and workspaces
    // untouched.
    backup_root = claim_agent_config_backup_dir();
  } catch (const std::system_error& e) {
    fail("创建备份目录失败: ", e.code());
  }

  ordered_json created = ordered_json::array();
  ordered_json written = ordered_json::array();
  // Targets are handled one after another without rollback: when a later one throws, agents and
  // files of the earlier ones stay, and their replaced contents lie below `backup_root`.
  for (const auto& target : *targets) {
    if (auto id = designed_agent_id(target)) {
      bool listed = true;
      try {
        // Called only as a probe, its result unused: a CommandError is taken to mean the agent is
        // not listed. A listed agent is not added again and does not appear in `createdAgents`.
        resolve_agent_workspace(*id);
      } catch (const CommandError&) {
        listed = false;
      }
      if (!listed) {
        // The dereference holds because `designed_agent_id` returns an id only when `createSpec`
        // is an object.
        const json& spec = *member(target, "createSpec");
        const std::string model = text_member(spec, "model").value_or("");
        const fs::path workspace = derive_workspace_from_create_spec(spec);
        add_agent(*id, model, workspace.string());
        created.push_back({{"agentId", *id}});
      }
    }

    // Must follow `add_agent`: a target that also names the new agent by `agentId` is looked up in
    // the list of agents, which has to contain it by now.
    const TargetWorkspace resolved = resolve_workspace_for_target(target);
    std::error_code ec;
    fs::create_directories(resolved.workspace, ec);
    if (ec) fail("创建 workspace 失败: ", ec);

    const json* files = member(target, "files");
    if (!files || !files->is_object()) throw CommandError("generatedTargets.files 格式错误");

    // One subfolder per agent keeps equally named files apart, such as the SOUL.md of two targets.
    const fs::path backup_dir = backup_root / backup_subfolder(resolved, target);
    fs::create_directories(backup_dir, ec);
    if (ec) fail("创建备份子目录失败: ", ec);

    for (const auto& [name, value] : files->items()) {
      validate_target_file_name(name);
      const fs::path path = resolved.workspace / name;
      // Whatever the file holds, text or not, is kept before it is replaced, as private as it was.
      mode_t mode = 0644;
      if (auto current = read_regular_bytes(path, &mode)) {
        try {
          // A failed copy throws before the write below, so the original stays as it was.
          core::atomic_write(backup_dir / name, *current, mode);
        } catch (const std::system_error& e) {
          fail("写入备份失败: ", e.code());
        }
      }
      try {
        // A value that is not a string, such as null, leaves an empty file here. The entry for
        // `writtenFiles` is added only once this write has succeeded.
        core::atomic_write(path, file_content(value));
      } catch (const std::system_error& e) {
        fail("写入 " + name + " 失败: ", e.code());
      }
      ordered_json entry;
      entry["agentId"] = resolved.agent_id ? ordered_json(*resolved.agent_id) : ordered_json(nullptr);
      entry["file"] = name;
      entry["path"] = path_text(path);
      written.push_back(std::move(entry));
    }
  }

  ordered_json result;
  result["backupRoot"] = path_text(backup_root);
  result["createdAgents"] = std::move(created);
  result["writtenFiles"] = std::move(written);
  return result;
}

// register.cpp declares this function itself, so a change to its name or signature has to be made
// there as well.
void register_agent_workspace_commands() {
  using dispatch::Args;
  dispatch::register_handler("preview_agent_workspace_generation", [](const Args& a) -> ordered_json {
    return preview_agent_workspace_generation(a.value("payload"));
  });
  dispatch::register_handler("apply_agent_workspace_generation", [](const Args& a) -> ordered_json {
    return apply_agent_workspace_generation(a.value("payload"));
  });
}

}  // namespace commands
