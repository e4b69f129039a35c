// The shell's plug-in operations: the grant table, the check every call passes first, the opener
// rule, and each facility through its recording fake.
#include <gtest/gtest.h>

#include <map>

#include "app/capabilities.hpp"
#include "core/events.hpp"
#include "dispatch/command.hpp"
#include "shell/native_fake.hpp"
#include "shell/plugins.hpp"

namespace {

using shell::Caller;

// The reply of one call, once it has come.
struct Outcome {
  // Kept apart from the reply, so that a call still waiting can be told from one that failed.
  bool replied = false;
  dispatch::Reply reply;
};

class FakeApplication : public shell::Application {
 public:
  void show_main_window() override {}
  void request_exit(int) override {}
  void run_command_detached(std::string_view, const json&) override {}
  std::optional<json> window_query(std::string_view op) override {
    // Recorded before the answer is chosen, so queries without an answer show up as well.
    queries.emplace_back(op);
    if (op == "inner_size") return json{{"width", 1100}, {"height", 700}};
    return std::nullopt;
  }
  std::vector<std::string> queries;
};

class PluginsTest : public ::testing::Test {
 protected:
  // The context holds plain pointers to members of the same fixture, so they stay valid for the
  // whole test. A test can change a fake, or clear a pointer, between two calls.
  PluginsTest() {
    ctx.dialogs = &dialogs;
    ctx.opener = &opener;
    ctx.autostart = &autostart;
    ctx.app = &application;
  }

  // Sends one call through the same entry point the page uses, grant check included. The default
  // caller is the local window "main". The outcome is shared with the callback because a dialog
  // may answer long after this function has returned, and the test then looks at the same object.
  std::shared_ptr<Outcome> call(std::string_view name, const json& args = json::object(), const Caller& caller = {}) {
    auto out = std::make_shared<Outcome>();
    shell::call_plugin(ctx, caller, name, args, [out](dispatch::Reply r) {
      // A reply callback must run at most once. A second run is reported here, in whatever test it
      // happens.
      EXPECT_FALSE(out->replied) << "replied twice";
      out->replied = true;
      out->reply = std::move(r);
    });
    return out;
  }

  // The value of a call that must succeed at once.
  nlohmann::ordered_json value_of(std::string_view name, const json& args = json::object()) {
    // The checks do not end the test, so after a failure the caller goes on with whatever value
    // the reply holds.
    auto out = call(name, args);
    EXPECT_TRUE(out->replied) << name;
    EXPECT_TRUE(out->reply.ok) << name << ": " << out->reply.error;
    return out->reply.value;
  }

  shell::FakeDialogs dialogs;
  shell::FakeOpener opener;
  shell::FakeAutostart autostart;
  FakeApplication application;
  shell::PluginContext ctx;
};

// ---- the grant table -----------------------------------------------------------------------------

TEST(CapabilityGrants, NinetyFiveRowsByFacilityAllForTheLocalWindowMain) {
  std::map<std::string, int> per_facility;
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const app::Grant& g : app::capability_grants()) {
    ++per_facility[std::string(g.facility)];
    EXPECT_EQ(g.window, "main") << g.facility << ":" << g.operation;
    EXPECT_TRUE(g.local_only) << g.facility << ":" << g.operation;
    // insert() reports false for a pair already present, which catches a row listed twice even
    // when the counts happen to agree.
    EXPECT_TRUE(seen.insert({g.facility, g.operation}).second) << "twice: " << g.facility << ":" << g.operation;
  }
  EXPECT_EQ(app::capability_grants().size(), 95u);
  // The first line adds up to 26 and the second to 69, together the 95 checked above. A new grant
  // therefore changes the total and its facility's count.
  const std::map<std::string, int> expected{
      {"app", 7},   {"event", 4},     {"dialog", 3}, {"opener", 1},  {"autostart", 3},  {"path", 8},
      {"image", 5}, {"resources", 1}, {"menu", 22},  {"tray", 11},   {"webview", 4},    {"window", 26}};
  EXPECT_EQ(per_facility, expected);
}

TEST(CapabilityGrants, CheckAllowsGrantedCallsFromMainAndRefusesEverythingElse) {
  const Caller main;
  // The second value says whether the page is the application's own. One caller fails by its
  // window and the next by its origin, so the two conditions are tested apart.
  const Caller other{"settings", true};
  const Caller remote{"main", false};
  struct Case {
    const char* name;
    Caller caller;
    bool allowed;
  };
  // Names are compared whole, so "confirmx" gains nothing from "confirm". A name without the bar,
  // or with nothing before or after it, is refused like an unknown one. Both "ask" and "confirm"
  // pass although the dialog facility has three rows for its five operations, so some operations
  // must share a row.
  const Case cases[] = {
      {"plugin:event|listen", main, true},
      {"plugin:event|emit", main, true},
      {"plugin:window|inner_size", main, true},
      {"plugin:window|toggle_maximize", main, true},
      {"plugin:dialog|confirm", main, true},  // a message box
      {"plugin:dialog|ask", main, true},
      {"plugin:opener|open_url", main, true},
      {"plugin:autostart|is_enabled", main, true},
      // no row
      {"plugin:window|set_size", main, false},
      {"plugin:window|set_title", main, false},
      {"plugin:window|create", main, false},
      {"plugin:webview|create_webview", main, false},
      {"plugin:shell|execute", main, false},
      {"plugin:app|hide", main, false},
      {"plugin:dialog|confirmx", main, false},
      // not a plug-in call name
      {"plugin:app", main, false},
      {"plugin:|version", main, false},
      {"plugin:app|", main, false},
      // a granted operation from elsewhere
      {"plugin:app|version", other, false},
      {"plugin:app|version", remote, false},
  };
  for (const Case& c : cases) {
    // The result is the reason for refusal, and an empty one means the call may go on. Hence the
    // negation in the comparison.
    auto refused = shell::check_plugin_grant(c.name, c.caller);
    EXPECT_EQ(!refused, c.allowed) << c.name << " from " << c.caller.window << (c.caller.local ? "" : " (remote)")
                                   << ": " << refused.value_or("allowed");
  }
  EXPECT_EQ(shell::check_plugin_grant("plugin:window|set_size", main),
            "plugin:window|set_size not allowed: no grant for window `main`");
  // The window name is right here, so the message speaks of the page and not of a missing grant.
  EXPECT_EQ(shell::check_plugin_grant("plugin:app|version", remote),
            "plugin:app|version not allowed: only the application's own page may call it");
}

TEST(CapabilityGrants, NoCommandOfTheDispatcherIsTakenForAPluginCall) {
  // Commands and plug-in calls are told apart by name alone, so a command whose name looked like a
  // plug-in call could be routed to the wrong side.
  for (const auto& def : dispatch::command_table()) EXPECT_FALSE(shell::is_plugin_call(def.name)) << def.name;
}

TEST_F(PluginsTest, ARefusedCallNeverReachesTheFacility) {
  // The address itself would be allowed, so the caller is the sole reason for the refusal.
  auto out = call("plugin:opener|open_url", {{"url", "https://x.y"}}, Caller{"other", true});
  ASSERT_TRUE(out->replied);
  EXPECT_FALSE(out->reply.ok);
  EXPECT_EQ(out->reply.error, "plugin:opener|open_url not allowed: no grant for window `other`");
  EXPECT_TRUE(opener.opened.empty());

  out = call("plugin:autostart|enable", json::object(), Caller{"main", false});
  EXPECT_FALSE(out->reply.ok);
  // The fake records its calls, so an empty list proves the check came before the facility and not
  // after it.
  EXPECT_TRUE(autostart.calls.empty());
}

// ---- application information -----------------------------------------------------------------

TEST_F(PluginsTest, ApplicationInformation) {
  // A fixed text that has to follow each change of the application's version.
  EXPECT_EQ(value_of("plugin:app|version"), "2.1.0-ce.1");
  EXPECT_EQ(value_of("plugin:app|name"), "Tavlin Zazezedez");
  EXPECT_EQ(value_of("plugin:app|identifier"), "io.tavlin.zazezedez");
  EXPECT_TRUE(value_of("plugin:app|shell_version").is_string());
}

// ---- opener ---------------------------------------------------------------------------------------

TEST(OpenerRule, WebMailAndTelephoneAddressesOnly) {
  struct Case {
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"https://x.y", true},
      {"http://127.0.0.1:18789/", true},
      {"https://github.com/a/b?c=d#e", true},
      {"mailto:ab", true},
      {"mailto:someone@example.com", true},
      {"tel:12", true},
      {"https://例子.测试", true},  // word characters are Unicode letters too
      {"https://", false},          // nothing after the scheme
      {"https://x", false},         // a word character but nothing further
      {"https://.x", false},        // no word character after the scheme
      {"mailto:a", false},          // one word character and nothing further
      {"mailto:", false},
      {"file:///etc", false},
      {"file:///etc/passwd", false},
      {"/etc", false},
      {"/home/u/.openclaw/backups", false},
      {"C:\\Users", false},
      {"javascript:alert(1)", false},
      {"ftp://x.y", false},
      {"HTTPS://x.y", false},
      {" https://x.y", false},
      {"", false},
      {"https://\xff\xfe", false},  // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(shell::open_target_allowed(c.target), c.allowed) << c.target;
}

TEST_F(PluginsTest, OpenerOpensAllowedTargetsAndRefusesTheRest) {
  auto out = call("plugin:opener|open_url", {{"url", "https://x.y"}});
  ASSERT_TRUE(out->replied);
  EXPECT_TRUE(out->reply.ok) << out->reply.error;
  // Opening has no result to give, so success is a null value.
  EXPECT_TRUE(out->reply.value.is_null());

  for (const char* refused : {"https://", "file:///etc", "/etc"}) {
    out = call("plugin:opener|open_url", {{"url", refused}});
    EXPECT_FALSE(out->reply.ok) << refused;
    EXPECT_EQ(out->reply.error,
              fmt::format("not allowed to open `{}`: only web, mail and telephone addresses are opened", refused));
  }
  // Still one address after three refusals: the refused ones never got as far as the opener.
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://x.y"});

  // From here on the rule allows the target and the opener itself fails, so the message names the
  // target and then the opener's reason.
  opener.fail = "no default application";
  out = call("plugin:opener|open_url", {{"url", "mailto:ab"}});
  EXPECT_EQ(out->reply.error, "failed to open `mailto:ab`: no default application");

  // A value of the wrong type is reported as a bad argument, not as an address that is not
  // allowed.
  out = call("plugin:opener|open_url", {{"url", 5}});
  EXPECT_EQ(out->reply.error, "invalid args for plugin:opener|open_url: `url` is not a text");
}

// ---- dialogs ---------------------------------------------------------------------------------------

TEST_F(PluginsTest, ConfirmAnswersWhenThePersonDoesNotBefore) {
  // Makes the fake keep its answer until release(), as a real box does while it is open.
  dialogs.hold = true;
  dialogs.answer = false;
  auto out = call("plugin:dialog|confirm", {{"message", "删除这个 Agent？"}});
  EXPECT_FALSE(out->replied);  // the loop goes on while the box is open
  // The entries are indexed below, so a wrong count must stop the test here.
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].message.message, "删除这个 Agent？");
  EXPECT_EQ(dialogs.calls[0].message.buttons, shell::MessageButtons::OkCancel);
  // The call gave no title, so the application's name stands in.
  EXPECT_EQ(dialogs.calls[0].message.title, "Tavlin Zazezedez");
  dialogs.release();
  ASSERT_TRUE(out->replied);
  // Declining arrives as the value false, not as a missing reply.
  EXPECT_EQ(out->reply.value, false);
}

TEST_F(PluginsTest, MessageAskAndConfirmBoxes) {
  // One answer serves all three boxes, yet "message" returns null because it has a single button
  // and nothing to decide. The other two pass the answer on.
  dialogs.answer = true;
  EXPECT_TRUE(value_of("plugin:dialog|message", {{"message", "hi"}, {"kind", "warning"}}).is_null());
  EXPECT_EQ(value_of("plugin:dialog|ask", {{"message", "?"}, {"yesLabel", "好"}, {"noLabel", "不"}}), true);
  // The text may also lie inside "options". Both it and the title must be found there.
  EXPECT_EQ(value_of("plugin:dialog|confirm", {{"options", {{"message", "nested"}, {"title", "T"}}}}), true);
  ASSERT_EQ(dialogs.calls.size(), 3u);
  EXPECT_EQ(dialogs.calls[0].message.kind, shell::MessageKind::Warning);
  EXPECT_EQ(dialogs.calls[0].message.buttons, shell::MessageButtons::Ok);
  EXPECT_EQ(dialogs.calls[1].message.buttons, shell::MessageButtons::YesNo);
  EXPECT_EQ(dialogs.calls[1].message.ok_label, "好");
  EXPECT_EQ(dialogs.calls[1].message.cancel_label, "不");
  EXPECT_EQ(dialogs.calls[2].message.message, "nested");
  EXPECT_EQ(dialogs.calls[2].message.title, "T");
}

TEST_F(PluginsTest, FolderPickerGivesOnePathNoneOrSeveral) {
  // Asks for a single folder. With no result set in the fake, the reply is null, not an error or
  // an empty text.
  const json folder{{"directory", true}, {"multiple", false}, {"title", "选择文件夹"}};
  EXPECT_TRUE(value_of("plugin:dialog|open", folder).is_null());  // cancelled
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_TRUE(dialogs.calls[0].file.directory);
  EXPECT_FALSE(dialogs.calls[0].file.multiple);
  EXPECT_EQ(dialogs.calls[0].file.title, "选择文件夹");

  // The fake offers two paths whatever was asked, so the reply depends on "multiple": without it
  // the first path comes back as a plain text, with it both come as an array.
  dialogs.open_result = std::vector<std::string>{"/home/u/a", "/home/u/b"};
  EXPECT_EQ(value_of("plugin:dialog|open", folder), "/home/u/a");
  EXPECT_EQ(value_of("plugin:dialog|open", {{"multiple", true}, {"filters", {{{"name", "Images"}, {"extensions", {"png"}}}}}}),
            nlohmann::ordered_json::array({"/home/u/a", "/home/u/b"}));
  EXPECT_EQ(dialogs.calls.back().file.filters.at(0).extensions, std::vector<std::string>{"png"});

  // Saving yields one path as text, and the suggested path must reach the dialog unchanged.
  dialogs.save_result = "/home/u/out.md";
  EXPECT_EQ(value_of("plugin:dialog|save", {{"defaultPath", "/home/u/x.md"}}), "/home/u/out.md");
  EXPECT_EQ(dialogs.calls.back().file.default_path, "/home/u/x.md");
}

// ---- launch at login ------------------------------------------------------------------------------

TEST_F(PluginsTest, LaunchAtLogin) {
  EXPECT_EQ(value_of("plugin:autostart|is_enabled"), false);
  value_of("plugin:autostart|enable");
  EXPECT_EQ(value_of("plugin:autostart|is_enabled"), true);
  value_of("plugin:autostart|disable");
  EXPECT_EQ(value_of("plugin:autostart|is_enabled"), false);
  // Each of the five calls reached the facility once and in order, so no hidden extra query is
  // made around enabling or disabling.
  EXPECT_EQ(autostart.calls, (std::vector<std::string>{"is_enabled", "enable", "is_enabled", "disable", "is_enabled"}));

  // The facility's text becomes the error as it is. Unlike the opener's errors, nothing is put in
  // front.
  autostart.fail = "failed to enable launch at login: Permission denied";
  auto out = call("plugin:autostart|enable");
  EXPECT_EQ(out->reply.error, "failed to enable launch at login: Permission denied");
}

// ---- events ---------------------------------------------------------------------------------------

TEST_F(PluginsTest, PageEventsReachTheEventChannel) {
  std::vector<std::pair<std::string, json>> got;
  // The sink refers to the local list above, so it has to be removed before this function ends.
  const int sink = core::add_event_sink([&got](const std::string& name, const ordered_json& payload) {
    got.emplace_back(name, payload);
  });
  EXPECT_TRUE(value_of("plugin:event|listen", {{"event", "gateway-status"}}).is_number());
  value_of("plugin:event|emit", {{"event", "page-ping"}, {"payload", {{"n", 1}}}});
  value_of("plugin:event|emit_to", {{"target", "main"}, {"event", "to-main"}});
  // Addressed to a window other than "main", so it must not arrive in the channel.
  value_of("plugin:event|emit_to", {{"target", "elsewhere"}, {"event", "to-elsewhere"}});
  // A blank is not allowed in an event name. The call is refused and adds nothing to the list.
  auto bad = call("plugin:event|emit", {{"event", "has space"}});
  // Done before the ASSERT below, which would otherwise return early and leave a sink pointing at
  // a dead list.
  core::remove_event_sink(sink);

  EXPECT_FALSE(bad->reply.ok);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<std::string, json>{"page-ping", json{{"n", 1}}}));
  EXPECT_EQ(got[1].first, "to-main");
}

// ---- windows and what this platform lacks ------------------------------------------------------

TEST_F(PluginsTest, WindowReadsComeFromTheApplication) {
  // Converting to the unordered type makes the comparison independent of the order of the keys.
  EXPECT_EQ(json(value_of("plugin:window|inner_size")), (json{{"width", 1100}, {"height", 700}}));
  EXPECT_EQ(application.queries, std::vector<std::string>{"inner_size"});
  // "Not supported" in place of "not allowed" shows that the grant check let the call pass and
  // that the operation is what this platform lacks.
  auto out = call("plugin:window|monitor_from_point", {{"x", 1}, {"y", 2}});
  EXPECT_EQ(out->reply.error, "plugin:window|monitor_from_point is not supported on this platform");
  out = call("plugin:menu|new");
  EXPECT_EQ(out->reply.error, "plugin:menu|new is not supported on this platform");

  // Without an application to ask, the call must end in an error reply and not follow the null
  // pointer.
  ctx.app = nullptr;  // no window
  out = call("plugin:window|inner_size");
  EXPECT_FALSE(out->reply.ok);
}

}  // namespace

// Stands outside the unnamed namespace, whose fixture is still visible in the rest of the same
// source file.
TEST_F(PluginsTest, TheDesktopFolderIsTheUsersOwnAndNoOtherFolderIsNamed) {
  const std::string path = value_of("plugin:path|resolve_directory", json{{"directory", 18}}).get<std::string>();
  EXPECT_TRUE(path.starts_with("/")) << path;
  // A different number, the right digits as text, and no number at all must each be refused. None
  // of them may fall back to the folder above.
  for (const json& other : {json{{"directory", 11}}, json{{"directory", "18"}}, json::object()}) {
    auto out = call("plugin:path|resolve_directory", other);
    // Both halves matter: a call that never answered would also have ok unset, so the reply must
    // have come and be a failure.
    EXPECT_TRUE(out->replied && !out->reply.ok) << other.dump();
  }
}
