// The tray's menu model and its actions, through the recording tray host and a recording
// application: no display needed.
#include <gtest/gtest.h>

#include <set>

#include "app/icons.hpp"
#include "shell/native_fake.hpp"
#include "tests/unit/support/temp_dir.hpp"
#include "tray.hpp"

namespace {

// Stands in for the application behind the tray. Every action is appended to one vector as a
// string, so a single equality check covers which calls were made, with which arguments, and in
// what order.
class RecordingApplication : public shell::Application {
 public:
  void show_main_window() override { actions.push_back("show"); }
  void request_exit(int code) override { actions.push_back("exit " + std::to_string(code)); }
  // Recorded as the command name, one space and the compact JSON, for example stop_service
  // {"label":"ai.openclaw.gateway"}. A changed argument name or value therefore fails the
  // comparison just as a wrong command does.
  void run_command_detached(std::string_view command, const json& args) override {
    actions.push_back(std::string(command) + " " + args.dump());
  }
  // Leaves no trace in `actions`, so a window query would not show up in the comparisons below.
  std::optional<json> window_query(std::string_view) override { return std::nullopt; }
  std::vector<std::string> actions;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies the ids and labels into owned strings, so that whole menus can be compared with ==.
// Separators take part as pairs of empty strings, which pins their positions too.
Pairs pairs_of(std::span<const tray::MenuEntry> entries) {
  Pairs got;
  for (const auto& e : entries) got.emplace_back(e.id, e.label);
  return got;
}

TEST(TrayMenu, ItemsInOrderWithTheChineseLabels) {
  const Pairs expected{{"show", "显示主窗口"},          {"", ""},  // separator
                       {"gateway_start", "启动 Gateway"}, {"gateway_stop", "停止 Gateway"}, {"gateway_restart", "重启 Gateway"},
                       {"", ""},                          // separator
                       {"quit", "退出 Tavlin"}};
  EXPECT_EQ(pairs_of(tray::menu_entries("zh-CN")), expected);
  // Any code that is not one of the eleven gets the same labels.
  EXPECT_EQ(pairs_of(tray::menu_entries("nl")), expected);
  EXPECT_EQ(pairs_of(tray::menu_entries("")), expected);
}

// The zh-CN menu is the reference: the other languages must have the same ids at the same
// positions, and only the labels may differ.
TEST(TrayMenu, EveryLanguageHasItsOwnLabelsForTheSameItems) {
  const Pairs chinese = pairs_of(tray::menu_entries("zh-CN"));
  std::set<std::string> quits;
  for (const char* language : {"zh-CN", "en", "zh-TW", "ja", "ko", "es", "fr", "de", "pt-BR", "ar", "ru"}) {
    const Pairs menu = pairs_of(tray::menu_entries(language));
    ASSERT_EQ(menu.size(), chinese.size()) << language;
    for (std::size_t i = 0; i < menu.size(); ++i) {
      EXPECT_EQ(menu[i].first, chinese[i].first) << language;
      // A label must be empty exactly where the reference id is empty, at the separators (items 1
      // and 5). This catches a missing translation as well as text on a separator.
      EXPECT_EQ(menu[i].second.empty(), chinese[i].first.empty()) << language << " item " << i;
    }
    // The last item is the quit item. The set drops duplicates, so two languages sharing one quit
    // label would leave 10 entries instead of 11.
    quits.insert(menu.back().second);
  }
  EXPECT_EQ(quits.size(), 11u);  // no language borrows another's labels
  EXPECT_EQ(tray::menu_entries("en")[0].label, "Show Main Window");
  // Index 6 is the quit item: show, separator, three gateway items, separator, quit.
  EXPECT_EQ(tray::menu_entries("de")[6].label, "Tavlin beenden");
}

// The system locale value → the menu's language.
class MenuLanguage : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(MenuLanguage, FollowsTheLocaleValue) {
  const auto& [value, language] = GetParam();
  EXPECT_EQ(tray::menu_language(value), language) << "locale " << value;
}

// The pairs cover an encoding after the dot, a modifier after the @, either - or _ before the
// region, and upper case in the language. Chinese splits by region or script: TW, HK and Hant give
// zh-TW, while SG and plain zh give zh-CN. "english" must not pass for "en", so matching on the
// first two letters would be wrong.
INSTANTIATE_TEST_SUITE_P(
    Values, MenuLanguage,
    testing::Values(std::pair{"zh_CN.UTF-8", "zh-CN"}, std::pair{"zh_SG.UTF-8", "zh-CN"}, std::pair{"zh", "zh-CN"},
                    std::pair{"zh_TW.UTF-8", "zh-TW"}, std::pair{"zh_HK.Big5-HKSCS", "zh-TW"},
                    std::pair{"zh_Hant_TW", "zh-TW"}, std::pair{"en_US.UTF-8", "en"}, std::pair{"en_GB", "en"},
                    std::pair{"ja_JP.eucJP", "ja"}, std::pair{"ko_KR.UTF-8", "ko"}, std::pair{"es_MX", "es"},
                    std::pair{"fr_CA.UTF-8", "fr"}, std::pair{"de_DE@euro", "de"}, std::pair{"DE_at.utf8", "de"},
                    std::pair{"pt_BR.UTF-8", "pt-BR"}, std::pair{"pt_PT", "pt-BR"}, std::pair{"ar_EG.UTF-8", "ar"},
                    std::pair{"ru_RU.KOI8-R", "ru"}, std::pair{"pt-BR", "pt-BR"},
                    // not one of the eleven: the Chinese labels
                    std::pair{"C", "zh-CN"}, std::pair{"C.UTF-8", "zh-CN"}, std::pair{"POSIX", "zh-CN"},
                    std::pair{"nl_NL.UTF-8", "zh-CN"}, std::pair{"", "zh-CN"}, std::pair{"english", "zh-CN"}));

TEST(TrayMenu, TheSystemLanguageComesFromLcAllThenLcMessagesThenLang) {
  // Names the three variables that the loop below sets and unsets for the whole process. A
  // variable added to the cases belongs in this list too.
  testing_support::SavedEnv saved{"LC_ALL", "LC_MESSAGES", "LANG"};
  // A null pointer means the variable is unset, "" that it is set but empty. In the last case
  // LC_MESSAGES=C is a real value: it hides LANG=en_US.UTF-8 and gives the Chinese labels, with no
  // further search for a known language.
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, "zh-CN"},
      {nullptr, nullptr, "fr_FR.UTF-8", "fr"},
      {nullptr, "ja_JP.UTF-8", "fr_FR.UTF-8", "ja"},
      {"ru_RU.UTF-8", "ja_JP.UTF-8", "fr_FR.UTF-8", "ru"},
      {"", "", "de_DE.UTF-8", "de"},  // set but empty counts as not set
      {nullptr, "C", "en_US.UTF-8", "zh-CN"},
  };
  for (const Case& c : cases) {
    // Each case sets or unsets all three variables, so no value from the previous case can decide
    // the result.
    for (auto [name, value] : {std::pair{"LC_ALL", c.lc_all}, std::pair{"LC_MESSAGES", c.lc_messages},
                               std::pair{"LANG", c.lang}}) {
      if (value) ::setenv(name, value, 1);
      else ::unsetenv(name);
    }
    EXPECT_EQ(tray::system_menu_language(), c.expected)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

// An empty expected list means the id must leave the recorder untouched. Labels are not ids: the
// text of the first item does nothing when passed as an id.
TEST(TrayMenu, EachIdPerformsItsActionAndOtherIdsNothing) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"show", {"show"}},
      {"gateway_start", {R"(start_service {"label":"ai.openclaw.gateway"})"}},
      {"gateway_stop", {R"(stop_service {"label":"ai.openclaw.gateway"})"}},
      {"gateway_restart", {R"(restart_service {"label":"ai.openclaw.gateway"})"}},
      {"quit", {"exit 0"}},
      // not ours: compared byte for byte
      {"Quit", {}},
      {"quit ", {}},
      {"", {}},
      {"about", {}},
      {"显示主窗口", {}},
  };
  for (const auto& [id, expected] : cases) {
    // A new recorder for each id keeps the actions of one case out of the next.
    RecordingApplication app;
    tray::handle_menu_event(app, id);
    EXPECT_EQ(app.actions, expected) << "id " << id;
  }
}

// The 32 x 32 RGBA image: PNG signature, then IHDR with width, height, bit depth 8, colour type 6.
TEST(TrayIcon, IsA32By32RgbaPng) {
  const std::string_view png = app::tray_icon_png();
  // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4),
  // together 33. Stopping here on a shorter image keeps the fixed offsets below inside the data.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // The chunk type follows the 8 signature bytes and the 4 bytes of the chunk length.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // PNG stores integers with the high byte first, so 00 00 00 20 reads as 32. The step through
  // uint8_t matters where char is signed: a byte of 0x80 or more would otherwise spread its sign
  // bit over the upper bytes.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 32u);
  EXPECT_EQ(be32(20), 32u);
  EXPECT_EQ(png[24], 8);  // bits per channel
  EXPECT_EQ(png[25], 6);  // RGBA
}

TEST(TraySetup, MakesTheIconWiredToTheApplication) {
  RecordingApplication app;
  shell::FakeTrayHost host;
  // nullopt is the success result; a failure comes back as text, as the last test shows.
  ASSERT_EQ(tray::setup_tray(app, host, "zh-CN"), std::nullopt);
  ASSERT_TRUE(host.created);
  EXPECT_EQ(host.created->tooltip, "Tavlin");
  EXPECT_EQ(host.created->icon_png, app::tray_icon_png());
  ASSERT_EQ(host.created->menu.size(), tray::menu_entries("zh-CN").size());
  for (std::size_t i = 0; i < host.created->menu.size(); ++i) {
    EXPECT_EQ(host.created->menu[i].id, tray::menu_entries("zh-CN")[i].id);
    EXPECT_EQ(host.created->menu[i].label, tray::menu_entries("zh-CN")[i].label);
  }

  // Four events but three recorded actions: the double click counts as "show", and the unknown id
  // reaches the application as nothing at all.
  host.click("gateway_restart");
  host.double_click();
  host.click("no-such-item");
  host.click("quit");
  EXPECT_EQ(app.actions, (std::vector<std::string>{R"(restart_service {"label":"ai.openclaw.gateway"})", "show",
                                                   "exit 0"}));
}

// The same wiring with a language other than Chinese: the label is translated, but the click still
// travels by id.
TEST(TraySetup, LabelsTheMenuInTheGivenLanguage) {
  RecordingApplication app;
  shell::FakeTrayHost host;
  ASSERT_EQ(tray::setup_tray(app, host, "ar"), std::nullopt);
  ASSERT_TRUE(host.created);
  EXPECT_EQ(host.created->menu.front().label, "إظهار النافذة الرئيسية");
  EXPECT_EQ(host.created->menu.back().id, "quit");
  host.click("quit");
  EXPECT_EQ(app.actions, (std::vector<std::string>{"exit 0"}));
}

// The host's failure text must come back unchanged as the setup error, and the application must
// not have been asked to do anything.
TEST(TraySetup, AnIconThatCannotBeMadeIsTheSetupError) {
  RecordingApplication app;
  shell::FakeTrayHost host;
  host.fail = "no icon";
  EXPECT_EQ(tray::setup_tray(app, host), "no icon");
  EXPECT_TRUE(app.actions.empty());
}

}  // namespace
