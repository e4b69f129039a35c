// Channel actions: the WeChat installer (a stand-in `npx` first on the search path) and the channel
// login (the fake `openclaw`): argument vectors, the exact log and progress events, the results
// and the WeChat section after a login.
#include <mutex>

#include "commands/messaging/messaging.hpp"
#include "core/events.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "tests/unit/messaging/messaging_env.hpp"

namespace {

using messaging_testing::MessagingTest;
namespace fs = std::filesystem;

// Captures the channel events a command sends while a test runs it, so that whole event sequences
// can be compared. The constructor registers a sink, run() empties the record and sends the
// command through the dispatcher, and events() hands back what has arrived since. The scripts
// behind npx() and the scenario files decide what the started program prints and how it exits.
class ChannelAction : public MessagingTest {
 protected:
  ChannelAction() {
    // Other event names are dropped, so the exact comparisons below see these two kinds and
    // nothing else. The name itself is not stored: a log payload is recognised by "kind", a
    // progress payload by "progress".
    sink_ = core::add_event_sink([this](const std::string& name, const ordered_json& payload) {
      if (name != "channel-action-log" && name != "channel-action-progress") return;
      std::lock_guard lock(m_);
      // Converting to json drops the key order of ordered_json, so events compare equal whatever
      // order their keys were built in.
      events_.push_back(json(payload));
    });
  }
  // The destructor body runs before the members are destroyed, so the sink is unregistered while
  // the mutex and the array it reaches through `this` still exist.
  ~ChannelAction() override { core::remove_event_sink(sink_); }

  // The stand-in installer: `body` runs as a shell script; it records its arguments first.
  void npx(std::string_view body) const {
    // Each argument goes on its own line, and ">" truncates, so the file holds the arguments of
    // the latest run only. The file's absence means the script never ran.
    const auto path = env_.write(env_.bin() / "npx", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                                         (env_.root() / "npx-args").string() + "'\n" +
                                                         std::string(body));
    // Without the execute bit the script could not be started as a program.
    fs::permissions(path, fs::perms::owner_all);
  }
  // Returns a copy made under the lock, so a caller can walk it without holding the mutex.
  json events() {
    std::lock_guard lock(m_);
    return events_;
  }
  dispatch::Reply run(const std::string& platform, const std::string& action) {
    {
      // The inner scope releases the lock before the command starts. The sink takes the same
      // non-recursive mutex for each event, so holding it across the call could block the command
      // for good.
      std::lock_guard lock(m_);
      events_ = json::array();
    }
    return call_async("run_channel_action", {{"platform", platform}, {"action", action}});
  }
  // Expected payload of a log event. Comparisons are exact, so an extra or missing key in the real
  // event fails the test.
  static json lg(const std::string& p, const std::string& a, const std::string& kind, const std::string& m) {
    return {{"platform", p}, {"action", a}, {"kind", kind}, {"message", m}};
  }
  // Expected payload of a progress event, which carries a number instead of kind and message.
  static json pg(const std::string& p, const std::string& a, int v) {
    return {{"platform", p}, {"action", a}, {"progress", v}};
  }

  int sink_ = 0;
  // Guards events_, which the sink writes and the test body reads and resets.
  std::mutex m_;
  json events_ = json::array();
};

TEST_F(ChannelAction, RefusalsRunNothingAndSendNothing) {
  // This installer would succeed, so a refusal that came too late would leave the npx-args file
  // behind and be noticed at the end.
  npx("exit 0\n");
  // Both values are trimmed before they are judged: " remove " is reported as "remove", and two
  // blanks count as empty. Action names are case-sensitive, and "install" is refused for telegram.
  // A platform starting with "-" is refused because the login would pass it on as an argument.
  for (const auto& [platform, action, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"telegram", "install", "不支持的渠道动作: install"},
           {"weixin", " remove ", "不支持的渠道动作: remove"},
           {"weixin", "Login", "不支持的渠道动作: Login"},
           {"weixin", "  ", "platform 和 action 不能为空"},
           {"", "login", "platform 和 action 不能为空"},
           {" -h ", "login", "渠道标识不能以 \"-\" 开头"}}) {
    const auto r = run(platform, action);
    EXPECT_FALSE(r.ok) << platform << "/" << action;
    EXPECT_EQ(r.error, text);
    EXPECT_EQ(events(), json::array()) << platform << "/" << action;
  }
  // Checked once after the loop, which covers all six refusals together.
  EXPECT_TRUE(env_.argvs().empty());
  EXPECT_FALSE(fs::exists(env_.root() / "npx-args"));
}

TEST_F(ChannelAction, WeixinLoginWithBlanksSwitchesTheSectionOn) {
  write_config(json{{"channels", {{"telegram", {{"enabled", true}}}}}});
  const auto r = run(" weixin ", " login ");
  ASSERT_TRUE(r.ok) << r.error;
  // The result is the program's output lines joined by a newline, without a trailing one.
  EXPECT_EQ(r.value, "Scan the code to log in to openclaw-weixin\nLogged in to openclaw-weixin.");
  EXPECT_EQ(env_.argvs(), std::vector<json>{json({"channels", "login", "--channel", "openclaw-weixin"})});
  const std::string p = "weixin", a = "login";
  // Progress starts at 5, the first output line gives 20 and the next 25, and success ends with
  // 100. Each line's log event comes before its progress event. The events carry the trimmed page
  // id "weixin", while the program is given "openclaw-weixin".
  EXPECT_EQ(events(), json({lg(p, a, "info", "开始执行 openclaw channels login --channel openclaw-weixin"), pg(p, a, 5),
                            lg(p, a, "stdout", "Scan the code to log in to openclaw-weixin"), pg(p, a, 20),
                            lg(p, a, "stdout", "Logged in to openclaw-weixin."), pg(p, a, 25), pg(p, a, 100)}));
  EXPECT_EQ(config()["channels"], json({{"telegram", {{"enabled", true}}}, {"openclaw-weixin", {{"enabled", true}}}}));

  // A section that already exists is extended, not replaced: the token must survive next to the
  // new switch.
  write_config(json{{"channels", {{"openclaw-weixin", {{"token", "t"}}}}}});
  ASSERT_TRUE(run("weixin", "login").ok);
  EXPECT_EQ(config()["channels"]["openclaw-weixin"], json({{"token", "t"}, {"enabled", true}}));
}

TEST_F(ChannelAction, OtherLoginsUseThePlatformAsKeyAndLeaveTheConfigurationAlone) {
  write_config(json{{"channels", json::object()}});
  const std::string before = config_text();
  ASSERT_TRUE(run("dingtalk", "login").ok);
  EXPECT_EQ(env_.argvs(), std::vector<json>{json({"channels", "login", "--channel", "dingtalk"})});
  // Compares the raw text, so even a rewrite with the same content but another layout would fail.
  EXPECT_EQ(config_text(), before);
}

TEST_F(ChannelAction, LoginOutcomes) {
  struct Case {
    std::string script;
    bool ok;
    std::string text;
    // Whether the closing progress event of 100 is expected; a failed login must not send it.
    bool hundred;
  };
  // The fake program looks up its script by the arguments joined with underscores.
  const std::string key = "channels_login_--channel_openclaw-weixin.sh";
  write_config(json{{"channels", json::object()}});
  const std::string before = config_text();
  // Blank output counts as no output, so both successes fall back to the fixed text. A silent
  // failure reports the exit code, while a failure with output reports that output and no code.
  for (const auto& c : std::vector<Case>{
           {"exit 0\n", true, "操作完成", true},
           {"echo '  '\nexit 0\n", true, "操作完成", true},
           {"exit 3\n", false, "渠道登录失败 (exit 3)", false},
           {"echo 'Channel login failed: Unsupported channel' >&2\nexit 1\n", false,
            "Channel login failed: Unsupported channel", false}}) {
    env_.write(env_.scenario() / key, c.script);
    // The successful cases before it switch the section on in the file, so the original text is
    // put back before a login that must leave it alone.
    if (!c.ok) write_config_text(before);
    const auto r = run("weixin", "login");
    EXPECT_EQ(r.ok, c.ok) << c.script;
    EXPECT_EQ(r.ok ? r.value.get<std::string>() : r.error, c.text) << c.script;
    const json ev = events();
    EXPECT_EQ(std::count(ev.begin(), ev.end(), pg("weixin", "login", 100)), c.hundred ? 1 : 0) << c.script;
    if (!c.ok) {
      EXPECT_EQ(config_text(), before) << c.script;
    }
  }
  // A failing login's lines still reach the page.
  const json ev = events();
  // events() still holds the last case, since only run() empties it. The log being last also shows
  // that a stderr line is not followed by a progress event.
  EXPECT_EQ(ev.back(), lg("weixin", "login", "stderr", "Channel login failed: Unsupported channel"));
}

TEST_F(ChannelAction, InstallerProgressOverThirtyLines) {
  npx("i=1\nwhile [ $i -le 30 ]; do echo \"line $i\"; i=$((i+1)); done\necho warn >&2\n");
  const auto r = run("weixin", "install");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(testing_support::slurp(env_.root() / "npx-args"), "-y\n@tencent-weixin/openclaw-weixin-cli@latest\ninstall\n");
  std::vector<int> progress;
  int lines = 0;
  for (const auto& e : events()) {
    if (e.contains("progress")) progress.push_back(e["progress"]);
    if (e.contains("kind") && e["kind"] == "stdout") ++lines;
  }
  EXPECT_EQ(events().front(), lg("weixin", "install", "info",
                                 "开始安装微信插件: npx -y @tencent-weixin/openclaw-weixin-cli@latest install"));
  // Expected values are 5, then 20 to 90 in steps of 5, then 100. The fifteenth line reaches 90
  // (20 + 14 * 5), and the other fifteen are logged without a further progress event.
  std::vector<int> expected{5};
  for (int v = 20; v <= 90; v += 5) expected.push_back(v);
  expected.push_back(100);
  EXPECT_EQ(progress, expected);
  EXPECT_EQ(lines, 30);
  // The two streams interleave as their lines arrive; each keeps its own order.
  std::vector<std::string> got, want;
  // "warn" comes over stderr and may land anywhere among the numbered lines, so it is taken out
  // before their order is compared.
  bool warned = false;
  const std::string out = r.value.get<std::string>();
  for (const auto line : core::split_lines(out)) {
    if (line == "warn") warned = true;
    else got.emplace_back(line);
  }
  for (int i = 1; i <= 30; ++i) want.push_back("line " + std::to_string(i));
  EXPECT_TRUE(warned) << r.value;
  EXPECT_EQ(got, want) << r.value;
}

TEST_F(ChannelAction, FailingInstallerStillReachesHundred) {
  npx("echo a\necho b\nexit 1\n");
  const auto r = run("weixin", "upgrade");
  // The error is a headline with the exit code followed by the output lines, unlike a failed
  // login, which gives its output alone.
  EXPECT_EQ(r.error, "微信插件升级失败 (exit 1)\na\nb");
  const json ev = events();
  // An upgrade runs the same command line as an install; only the wording of the messages differs.
  EXPECT_EQ(ev.front()["message"], "开始升级微信插件: npx -y @tencent-weixin/openclaw-weixin-cli@latest install");
  // A started installer ends at 100 even when it fails.
  EXPECT_EQ(ev.back(), pg("weixin", "upgrade", 100));
  npx("echo a\nexit 2\n");
  EXPECT_EQ(run("weixin", "install").error, "微信插件安装失败 (exit 2)\na");
}

// An `npx` that cannot be started (its interpreter is missing, as a start failure looks whatever
// the cause).
TEST_F(ChannelAction, NpxThatCannotStartFailsAfterTheStartEvents) {
  // The file exists and is executable, but the system refuses to run it because the interpreter
  // named in its first line is missing.
  const auto path = env_.write(env_.bin() / "npx", "#!/nonexistent/interpreter\n");
  fs::permissions(path, fs::perms::owner_all);
  const auto r = run("weixin", "install");
  // Only the prefix is compared; the reason after it is left open.
  EXPECT_TRUE(r.error.starts_with("启动 npx 失败: ")) << r.error;
  // The two start events are sent before the launch is tried. No 100 follows, in contrast to an
  // installer that ran and failed.
  EXPECT_EQ(events(), json({lg("weixin", "install", "info",
                               "开始安装微信插件: npx -y @tencent-weixin/openclaw-weixin-cli@latest install"),
                            pg("weixin", "install", 5)}));
}

}  // namespace
