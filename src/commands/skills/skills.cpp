// Skills: the list, check, info and validate commands over the skill roots, removing a skill, and
// installing a skill's dependency with a package tool.
#include <string.h>

#include <atomic>
#include <system_error>

#include <fmt/format.h>

#include "commands/panel/panel.hpp"
#include "commands/skills/hub.hpp"
#include "commands/skills/skills.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace skills {
namespace {

constexpr std::chrono::milliseconds kInstallTimeLimit = std::chrono::minutes(30);
// Held as a millisecond count, 1,800,000 by default, and atomic so that it can be changed while
// another thread starts an install.
std::atomic<std::int64_t> g_install_limit_ms{kInstallTimeLimit.count()};

std::string not_found(const std::string& name) { return "Skill「" + name + "」不存在"; }

json uninstall_skill(const std::string& name, const std::optional<std::string>& agent_id) {
  // Must come before the lookup, because find_skill joins the name to each root without checking
  // it.
  if (!valid_skill_name(name)) throw CommandError("无效的 Skill 名称");
  auto found = find_skill(name, resolve_agent_skills_dir(agent_id));
  if (!found) throw CommandError(not_found(name));

  // Remove only an entry directly inside the root it was found in, the root's own links
  // resolved, the entry's not.
  std::error_code ec;
  // If the root is itself a link to "/data/skills", the name "demo" gives "/data/skills/demo".
  // Resolving the target as well would turn a linked skill into the directory it points to, and
  // that would be deleted.
  const fs::path root = fs::canonical(found->root.dir, ec);
  if (ec) throw CommandError(not_found(name));
  const fs::path target = root / name;
  if (!same_path(target.parent_path(), root) || target.filename().native() != name) {
    throw CommandError("无效的 Skill 名称");
  }
  // Looks again at the resolved path without following a final link, since the type found here
  // decides how the entry is removed.
  const fs::file_status status = fs::symlink_status(target, ec);
  if (ec || !fs::exists(status)) throw CommandError(not_found(name));

  if (fs::is_symlink(status)) {
    fs::remove(target, ec);  // the link only; what it points to stays
  } else if (fs::is_directory(status)) {
    // Links inside the directory are removed as links. A failure partway can leave the directory
    // partly emptied.
    fs::remove_all(target, ec);
  } else {
    // find_skill accepts plain files although the scan doesn't list them; such a file is refused
    // here and stays in place.
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) throw CommandError("删除失败: " + core::error_text(ec));
  return {{"name", name}, {"success", true}};
}

struct InstallKind {
  const char* kind;
  // Names the member of the request's spec that holds what to install.
  const char* key;
  const char* program;
  std::vector<std::string> args;  // the value goes last
};

const std::vector<InstallKind>& install_kinds() {
  // Built once and never changed, so a pointer to one of its elements stays valid after the call.
  static const std::vector<InstallKind> kinds = {
      {"brew", "formula", "brew", {"install"}},
      {"node", "package", "npm", {"install", "-g"}},
      {"go", "module", "go", {"install"}},
      {"uv", "package", "uv", {"tool", "install"}},
  };
  return kinds;
}

// How the program ended, in the words the failure text uses.
std::string exit_words(const core::ProcessResult& r) {
  if (r.signal != 0) {
    // Gives the name without its prefix, or null for an unknown number: signal 9 becomes "signal:
    // 9 (SIGKILL)".
    const char* abbrev = ::sigabbrev_np(r.signal);
    return abbrev ? fmt::format("signal: {} (SIG{})", r.signal, abbrev) : fmt::format("signal: {}", r.signal);
  }
  return fmt::format("exit status: {}", r.exit_code);
}

// Turns a kind and its spec into one command line: "node" with {"package": "typescript"} runs npm
// with "install", "-g", "typescript". Each failure is thrown as a CommandError with its own text.
json install_dep(const std::string& kind, const json& spec) {
  const std::string path = enhanced_path();
  const InstallKind* chosen = nullptr;
  for (const auto& k : install_kinds()) {
    if (kind == k.kind) chosen = &k;
  }
  if (!chosen) throw CommandError("不支持的安装类型: " + kind);

  // Stays null for a spec that isn't an object and for an absent, non-string or empty member, so
  // all of these give the same error. It points into spec, which outlives its use here.
  const json* value = nullptr;
  if (spec.is_object()) {
    auto it = spec.find(chosen->key);
    if (it != spec.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) value = &*it;
  }
  if (!value) throw CommandError(fmt::format("缺少 {} 参数", chosen->key));
  const std::string& argument = value->get_ref<const std::string&>();
  // The tool would read a leading "-" as one of its options; a NUL would cut the argument short.
  if (argument.front() == '-' || argument.find('\0') != std::string::npos) {
    throw CommandError("无效的安装参数: " + shown_value(argument));
  }

  core::ProcessRequest proc;
  proc.program = chosen->program;
  proc.args = chosen->args;
  proc.args.push_back(argument);
  proc.env["PATH"] = path;
  apply_proxy_env_async(proc);
  // Read once, so the limit that applies and the one in the failure text agree even if the setting
  // changes during the run.
  const auto limit = std::chrono::milliseconds(g_install_limit_ms.load());
  proc.timeout = limit;

  core::ProcessResult r;
  try {
    r = core::run_process(proc);
  } catch (const core::SpawnError& e) {
    throw CommandError(fmt::format("执行 {} 失败: {}", chosen->program, e.what()));
  } catch (const std::system_error& e) {
    throw CommandError(fmt::format("执行 {} 失败: {}", chosen->program, e.what()));
  }
  const std::string err(core::trim_unicode(core::utf8_lossy(r.err)));
  // Checked before the general failure so that a run stopped by the limit is reported with its
  // duration and not by its exit status or signal.
  if (r.timed_out) {
    throw CommandError(fmt::format("安装失败 ({} timed out after {} s): {}", chosen->program, seconds_text(limit), err));
  }
  if (!r.success()) throw CommandError(fmt::format("安装失败 ({} {}): {}", chosen->program, exit_words(r), err));
  // On success only standard output is returned; what the tool wrote to standard error is dropped.
  return {{"output", std::string(core::trim_unicode(core::utf8_lossy(r.out)))}, {"success", true}};
}

}  // namespace

void set_install_time_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
  // Affects installs started afterwards; one already running keeps the limit it read.
  g_install_limit_ms = limit.value_or(kInstallTimeLimit).count();
}

}  // namespace skills

void register_local_skill_commands() {
  using dispatch::Args;
  // The handlers return json converted to ordered_json. As json sorts its members by key, the
  // replies keep that sorted order and not the order in which the code lists them.
  dispatch::register_handler("skills_list", [](const Args& a) -> ordered_json {
    return skills::scan_local_skills(a.opt_text("agentId"));
  });
  dispatch::register_handler("skills_check", [](const Args&) -> ordered_json { return skills::check_local_skills(); });
  dispatch::register_handler("skills_info", [](const Args& a) -> ordered_json {
    return skills::scan_custom_skill_detail(a.text("name"), a.opt_text("agentId"));
  });
  dispatch::register_handler("skills_uninstall", [](const Args& a) -> ordered_json {
    return skills::uninstall_skill(a.text("name"), a.opt_text("agentId"));
  });
  // "spec" is passed on as raw JSON because the member it must hold depends on the kind;
  // install_dep does the checking.
  dispatch::register_handler("skills_install_dep", [](const Args& a) -> ordered_json {
    return skills::install_dep(a.text("kind"), a.value("spec"));
  });
  dispatch::register_handler("skills_validate", [](const Args& a) -> ordered_json {
    return skills::validate_skill(a.text("name"));
  });
}

}  // namespace commands
