// `list_agents`, `add_agent`, `delete_agent` and the workspace lookup of the other agent commands.
// OpenClaw owns its agents: each command runs the `openclaw` program, waits for it however long it
// takes, and passes what it prints on to the page.
#include "commands/agents/agents.hpp"

#include <cerrno>

#include "commands/agents/detect.hpp"
#include "commands/panel/panel.hpp"
#include "core/extract_json.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"
#include "utils.hpp"

namespace commands {
namespace fs = std::filesystem;
using dispatch::CommandError;

namespace {

constexpr std::string_view kCliMissing = "OpenClaw CLI 未找到，请确认已安装并重启 Tavlin。";
constexpr std::string_view kCliMissingForList =
    "OpenClaw CLI 未找到，请确认已安装并重启 Tavlin。\n如果使用 nvm 安装，请从终端启动 Tavlin。";

// Runs `openclaw <args>` to its end. A program that cannot be started fails with `missing` when it
// is not there, else with "执行失败: " and the system's text.
core::ProcessResult run_openclaw(std::vector<std::string> args, std::string_view missing) {
  core::ProcessRequest proc = utils::openclaw_command_async();
  proc.args = std::move(args);
  try {
    return core::run_process(proc);
  } catch (const core::SpawnError& e) {
    if (e.code == ENOENT) throw CommandError(std::string(missing));
    throw CommandError(std::string("执行失败: ") + e.what());
  } catch (const std::system_error& e) {
    throw CommandError(std::string("执行失败: ") + e.what());
  }
}

// A value that the program would read as an option, or that the argument vector cannot carry
// whole (it would end at the NUL).
bool unsafe_argument(std::string_view value) {
  return (!value.empty() && value.front() == '-') || value.find('\0') != std::string_view::npos;
}

}  // namespace

bool is_single_path_component(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

void refuse_agent_id(std::string_view id) { throw CommandError("非法的 Agent ID: " + shown_value(id)); }

json list_agents() {
  const core::ProcessResult r = run_openclaw({"agents", "list", "--json"}, kCliMissingForList);
  if (!r.success()) throw CommandError("获取 Agent 列表失败: " + core::utf8_lossy(r.err));
  auto value = core::extract_json_pub(core::utf8_lossy(r.out));
  if (!value) throw CommandError("解析 JSON 失败: 输出中未找到有效 JSON");
  return std::move(*value);
}

json add_agent(const std::string& name, const std::string& model, const std::optional<std::string>& workspace) {
  // The name becomes the agent's folder below agents/ and an argument of the program.
  if (!is_single_path_component(name) || unsafe_argument(name)) refuse_agent_id(name);
  const std::string dir =
      workspace && !workspace->empty() ? *workspace : (openclaw_dir() / "agents" / name / "workspace").string();
  if (unsafe_argument(dir)) throw CommandError("非法的 workspace 路径: " + shown_value(dir));
  if (unsafe_argument(model)) throw CommandError("非法的模型 ID: " + shown_value(model));

  std::vector<std::string> args{"agents", "add", name, "--non-interactive", "--workspace", dir, "--json"};
  if (!model.empty()) {
    args.emplace_back("--model");
    args.push_back(model);
  }
  const core::ProcessResult r = run_openclaw(std::move(args), kCliMissing);
  if (!r.success()) throw CommandError("创建 Agent 失败: " + core::utf8_lossy(r.err));
  return list_agents();
}

void delete_agent(const std::string& id) {
  if (id == "main") throw CommandError("不能删除默认 Agent");
  if (unsafe_argument(id)) refuse_agent_id(id);
  const core::ProcessResult r = run_openclaw({"agents", "delete", "--force", id}, kCliMissing);
  if (!r.success()) throw CommandError("删除 Agent 失败: " + core::utf8_lossy(r.err));
}

std::string resolve_agent_workspace(const std::string& id) {
  const json list = list_agents();
  if (list.is_array()) {
    for (const auto& agent : list) {
      if (!agent.is_object()) continue;
      auto agent_id = agent.find("id");
      auto workspace = agent.find("workspace");
      if (agent_id != agent.end() && agent_id->is_string() && agent_id->get_ref<const std::string&>() == id &&
          workspace != agent.end() && workspace->is_string()) {
        return workspace->get<std::string>();
      }
    }
  }
  throw CommandError("Agent「" + id + "」不存在或无 workspace");
}

void register_agent_list_commands() {
  using dispatch::Args;
  dispatch::register_handler("list_agents", [](const Args&) -> ordered_json { return list_agents(); });
  dispatch::register_handler("add_agent", [](const Args& a) -> ordered_json {
    return add_agent(a.text("name"), a.text("model"), a.opt_text("workspace"));
  });
  dispatch::register_handler("delete_agent", [](const Args& a) -> ordered_json {
    delete_agent(a.text("id"));
    return "已删除";
  });
}

}  // namespace commands
