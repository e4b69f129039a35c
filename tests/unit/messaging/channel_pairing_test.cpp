// Channel pairing approvals through the fake `openclaw`: the argument vectors it receives, and how
// its output and exit status become the result or the failure.
#include "tests/unit/messaging/messaging_env.hpp"

namespace {

using messaging_testing::MessagingTest;

// Both helpers return the whole reply, so a test can look at the value of a success or the error
// of a failure. Replies come from the fake program's own handling or from answers set with
// env_.answer().
class ChannelPairing : public MessagingTest {
 protected:
  dispatch::Reply list(const std::string& channel) {
    return call_async("pairing_list_channel", {{"channel", channel}});
  }
  dispatch::Reply approve(const std::string& channel, const std::string& code, bool notify) {
    return call_async("pairing_approve_channel", {{"channel", channel}, {"code", code}, {"notify", notify}});
  }
};

TEST_F(ChannelPairing, ArgumentsReachTheProgramTrimmed) {
  // The pending request that the list and the approval below work on.
  env_.write(oc() / "credentials" / "feishu-pairing.json",
             R"({"version":1,"requests":[{"id":"ou_1","code":"AB12CD34"}]})");
  EXPECT_EQ(list(" feishu ").value, "Code: AB12CD34");
  EXPECT_EQ(approve(" feishu ", " AB12CD34 ", false).value, "Approved feishu sender AB12CD34.");
  // The lower-case code is passed on as typed, as the last argument vector below confirms.
  EXPECT_EQ(approve("feishu", "ab12cd34", true).error, "No pending pairing request found for code: ab12cd34");
  // The failed approval is recorded too, and "--notify" is appended only where notify is true.
  EXPECT_EQ(env_.argvs(), (std::vector<json>{json({"pairing", "list", "feishu"}),
                                             json({"pairing", "approve", "feishu", "AB12CD34"}),
                                             json({"pairing", "approve", "feishu", "ab12cd34", "--notify"})}));
}

TEST_F(ChannelPairing, RefusalsStartNothing) {
  EXPECT_EQ(list("  ").error, "channel 不能为空");
  // Both values are blank, and the channel is the one reported, so it is checked first.
  EXPECT_EQ(approve(" ", "", false).error, "channel 不能为空");
  EXPECT_EQ(approve("feishu", "  ", true).error, "配对码不能为空");
  // Trimming comes before the check for a leading dash, so a blank in front does not hide an
  // option.
  EXPECT_EQ(list(" --help").error, "参数不能以 \"-\" 开头: --help");
  EXPECT_EQ(approve("feishu", "-x", false).error, "参数不能以 \"-\" 开头: -x");
  EXPECT_TRUE(env_.argvs().empty());
}

TEST_F(ChannelPairing, OutputAndExitStatus) {
  struct Case {
    std::string out, err;
    int code;
    bool ok;
    std::string text;
  };
  // Stdout and stderr are trimmed and joined by a newline, stdout first. If anything remains it is
  // the text of success and failure alike; only a silent run gets the fixed text or the exit
  // status.
  for (const auto& c : std::vector<Case>{{"", "", 0, true, "操作完成"},
                                         {"", "", 2, false, "命令执行失败: exit status: 2"},
                                         {"  listed \n", "", 0, true, "listed"},
                                         {"", " only err\n", 0, true, "only err"},
                                         {"out\n", "err\n", 1, false, "out\nerr"},
                                         {"out\n", "", 1, false, "out"}}) {
    // Sets the answer for "pairing list telegram" anew before each call.
    env_.answer("pairing_list_telegram", c.out, c.err, c.code);
    const auto r = list("telegram");
    EXPECT_EQ(r.ok, c.ok) << c.text;
    EXPECT_EQ(r.ok ? r.value.get<std::string>() : r.error, c.text);
  }
}

}  // namespace
