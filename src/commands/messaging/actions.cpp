// Channel actions: the WeChat channel installer (`npx`) and OpenClaw's interactive channel login,
// each streaming its output lines to the page as `channel-action-log` and coarse progress as
// `channel-action-progress` while it runs. A login waits until the user has scanned its code, so
// the command has a thread of its own. After a successful WeChat login the WeChat section of
// `openclaw.json` is switched on under the store's lock.
#include <mutex>

#include <nlohmann/json.hpp>

#include "commands/config/store.hpp"
#include "commands/messaging/messaging.hpp"
#include "commands/panel/panel.hpp"
#include "core/events.hpp"
#include "core/process.hpp"
#include "dispatch/dispatcher.hpp"
#include "utils.hpp"

namespace commands {

using dispatch::CommandError;

namespace {

constexpr std::string_view kWeixinInstaller = "@tencent-weixin/openclaw-weixin-cli@latest";

class ActionEvents {
 public:
  ActionEvents(std::string platform, std::string action) : platform_(std::move(platform)), action_(std::move(action)) {}

  void log(std::string_view kind, const std::string& message) const {
    try {
      core::emit("channel-action-log", ordered_json{{"platform", platform_},
                                                    {"action", action_},
                                                    {"kind", kind},
                                                    {"message", message}});
    } catch (...) {
    }
  }
  void progress(int value) const {
    try {
      core::emit("channel-action-progress",
                 ordered_json{{"platform", platform_}, {"action", action_}, {"progress", value}});
    } catch (...) {
    }
  }

 private:
  std::string platform_, action_;
};

struct ActionRun {
  core::ProcessResult result;
  std::string output;  // both streams' lines in the order read, joined with "\n"
};

// Runs the child, handing each line to the page as it comes; standard output lines move the
// progress from 15 up to 90 in steps of 5. Throws core::SpawnError.
ActionRun run_streamed(const core::ProcessRequest& proc, const ActionEvents& events) {
  std::mutex m;
  std::vector<std::string> lines;
  int counter = 15;
  ActionRun run;
  run.result = core::run_process_lines(proc, [&](const std::string& line, bool is_stderr) {
    {
      std::lock_guard lock(m);
      lines.push_back(line);
    }
    events.log(is_stderr ? "stderr" : "stdout", line);
    if (!is_stderr && counter < 90) {
      counter += 5;
      events.progress(counter);
    }
  });
  std::lock_guard lock(m);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) run.output += '\n';
    run.output += lines[i];
  }
  return run;
}

bool blank(std::string_view text) { return trim_ws(text).empty(); }

std::string run_installer(const std::string& action, const ActionEvents& events) {
  const std::string word = action == "upgrade" ? "升级" : "安装";
  events.log("info", "开始" + word + "微信插件: npx -y " + std::string(kWeixinInstaller) + " install");
  events.progress(5);
  core::ProcessRequest proc;
  proc.program = "npx";
  proc.args = {"-y", std::string(kWeixinInstaller), "install"};
  proc.env["PATH"] = enhanced_path();
  apply_proxy_env_async(proc);
  ActionRun run;
  try {
    run = run_streamed(proc, events);
  } catch (const core::SpawnError& e) {
    throw CommandError(std::string("启动 npx 失败: ") + e.what());
  }
  events.progress(100);
  if (run.result.success()) return run.output;
  throw CommandError("微信插件" + word + "失败 (exit " + std::to_string(run.result.exit_code) + ")\n" + run.output);
}

// Switches the WeChat section on after a login; never fails the command.
void enable_weixin_section() {
  try {
    update_openclaw_config([](json& doc) {
      if (!doc.is_object()) return false;
      json& channels = doc["channels"];
      if (channels.is_null()) channels = json::object();
      if (!channels.is_object()) return false;
      json& section = channels["openclaw-weixin"];
      if (section.is_null()) section = json::object();
      if (section.is_object()) section["enabled"] = true;
      return true;
    });
  } catch (...) {
  }
}

std::string run_login(const std::string& platform, const std::string& channel_key, const ActionEvents& events) {
  const std::vector<std::string> args{"channels", "login", "--channel", channel_key};
  events.log("info", "开始执行 openclaw channels login --channel " + channel_key);
  events.progress(5);
  core::ProcessRequest proc = utils::openclaw_command_async();
  proc.args = args;
  ActionRun run;
  try {
    run = run_streamed(proc, events);
  } catch (const core::SpawnError& e) {
    throw CommandError(std::string("启动 openclaw 失败: ") + e.what());
  }
  if (!run.result.success()) {
    if (blank(run.output)) throw CommandError("渠道登录失败 (exit " + std::to_string(run.result.exit_code) + ")");
    throw CommandError(run.output);
  }
  if (platform == "weixin") enable_weixin_section();
  events.progress(100);
  return blank(run.output) ? std::string("操作完成") : run.output;
}

}  // namespace

std::string run_channel_action(const std::string& platform_arg, const std::string& action_arg) {
  const std::string platform(trim_ws(platform_arg));
  const std::string action(trim_ws(action_arg));
  if (platform.empty() || action.empty()) throw CommandError("platform 和 action 不能为空");
  const ActionEvents events(platform, action);
  if (platform == "weixin" && (action == "install" || action == "upgrade")) return run_installer(action, events);
  const std::string channel_key = platform == "weixin" ? std::string("openclaw-weixin") : platform;
  if (action != "login") throw CommandError("不支持的渠道动作: " + action);
  // The key becomes an argument of `openclaw`: never an option.
  if (channel_key.front() == '-') throw CommandError("渠道标识不能以 \"-\" 开头");
  return run_login(platform, channel_key, events);
}

void register_messaging_action_commands() {
  dispatch::register_handler("run_channel_action", [](const dispatch::Args& a) -> ordered_json {
    return run_channel_action(a.text("platform"), a.text("action"));
  });
}

}  // namespace commands
