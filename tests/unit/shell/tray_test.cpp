// The tray's menu model and its actions, through the recording tray host and a recording
// application: no display needed.
#include <gtest/gtest.h>

#include "app/icons.hpp"
#include "shell/native_fake.hpp"
#include "tray.hpp"

namespace {

class RecordingApplication : public shell::Application {
 public:
  void show_main_window() override { actions.push_back("show"); }
  void request_exit(int code) override { actions.push_back("exit " + std::to_string(code)); }
  void run_command_detached(std::string_view command, const json& args) override {
    actions.push_back(std::string(command) + " " + args.dump());
  }
  std::optional<json> window_query(std::string_view) override { return std::nullopt; }
  std::vector<std::string> actions;
};

TEST(TrayMenu, ItemsInOrderWithFixedChineseLabels) {
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : tray::menu_entries()) got.emplace_back(e.id, e.label);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"show", "显示主窗口"},          {"", ""},  // separator
      {"gateway_start", "启动 Gateway"}, {"gateway_stop", "停止 Gateway"}, {"gateway_restart", "重启 Gateway"},
      {"", ""},                          // separator
      {"quit", "退出 Tavlin"}};
  EXPECT_EQ(got, expected);
}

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
    RecordingApplication app;
    tray::handle_menu_event(app, id);
    EXPECT_EQ(app.actions, expected) << "id " << id;
  }
}

// The 32 x 32 RGBA image: PNG signature, then IHDR with width, height, bit depth 8, colour type 6.
TEST(TrayIcon, IsA32By32RgbaPng) {
  const std::string_view png = app::tray_icon_png();
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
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
  ASSERT_EQ(tray::setup_tray(app, host), std::nullopt);
  ASSERT_TRUE(host.created);
  EXPECT_EQ(host.created->tooltip, "Tavlin");
  EXPECT_EQ(host.created->icon_png, app::tray_icon_png());
  ASSERT_EQ(host.created->menu.size(), tray::menu_entries().size());
  for (std::size_t i = 0; i < host.created->menu.size(); ++i) {
    EXPECT_EQ(host.created->menu[i].id, tray::menu_entries()[i].id);
    EXPECT_EQ(host.created->menu[i].label, tray::menu_entries()[i].label);
  }

  host.click("gateway_restart");
  host.double_click();
  host.click("no-such-item");
  host.click("quit");
  EXPECT_EQ(app.actions, (std::vector<std::string>{R"(restart_service {"label":"ai.openclaw.gateway"})", "show",
                                                   "exit 0"}));
}

TEST(TraySetup, AnIconThatCannotBeMadeIsTheSetupError) {
  RecordingApplication app;
  shell::FakeTrayHost host;
  host.fail = "no icon";
  EXPECT_EQ(tray::setup_tray(app, host), "no icon");
  EXPECT_TRUE(app.actions.empty());
}

}  // namespace
