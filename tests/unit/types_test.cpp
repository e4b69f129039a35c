/*
 * Pins down the JSON that to_json builds from three model structs: the keys, their order, and what
 * an unset field turns into. Each test fills a struct, converts it and checks the result, sharing
 * no state with the others.
 */
#include <gtest/gtest.h>

#include "models/types.hpp"

using namespace models;

TEST(SharedTypes, ServiceStatusKeepsEveryKeyInOrderWithNulls) {
  ServiceStatus s{.label = "ai.openclaw.gateway", .description = "OpenClaw Gateway"};
  // Comparing the whole dump as text makes a renamed, moved or dropped key fail; unset fields must
  // appear as null, not vanish.
  EXPECT_EQ(to_json(s).dump(),
            R"({"label":"ai.openclaw.gateway","pid":null,"running":false,"description":"OpenClaw Gateway",)"
            R"("cli_installed":false,"ownership":null,"owned_by_current_instance":null})");
  s.pid = 4242;
  s.running = true;
  s.ownership = "owned";
  s.owned_by_current_instance = true;
  auto j = to_json(s);
  EXPECT_EQ(j["pid"], 4242);
  EXPECT_EQ(j["ownership"], "owned");
  EXPECT_EQ(j["owned_by_current_instance"], true);
}

TEST(SharedTypes, VersionInfoWithoutInstallation) {
  VersionInfo v{.panel_version = "2.1.0-ce.1", .source = "unknown"};
  auto j = to_json(v);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"current", "latest", "recommended", "update_available",
                                            "latest_update_available", "is_recommended", "ahead_of_recommended",
                                            "panel_version", "source", "cli_path", "cli_source",
                                            "all_installations"}));
  EXPECT_TRUE(j["current"].is_null());
  EXPECT_TRUE(j["cli_path"].is_null());
  EXPECT_TRUE(j["cli_source"].is_null());
  // No installations gives an empty array, unlike the unset fields above, which give null.
  EXPECT_EQ(j["all_installations"], ordered_json::array());
  EXPECT_EQ(j["update_available"], false);
}

TEST(SharedTypes, TextsRoundTripThroughJson) {
  // Quotes and the backslash need escaping in JSON, and the path must survive dump and parse
  // unchanged.
  OpenClawInstallation i{.path = "/home/用户/\"q\"\\bin/openclaw", .source = "npm-global", .version = "1.2.3", .active = true};
  auto text = to_json(i).dump();
  auto back = nlohmann::json::parse(text);
  EXPECT_EQ(back["path"], i.path);
  EXPECT_EQ(back["version"], "1.2.3");
  EXPECT_EQ(back["active"], true);
}
