// One `--invoke` run of the built program: the events it printed, in order, and its reply.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/unit/support/program_child.hpp"

namespace hermes_testing {

struct Invoked {
  std::vector<nlohmann::json> events;  // {"event":..., "payload":...}
  nlohmann::json result;               // {"ok":..., "value"|"error":...}

  // The payloads of one event, in order.
  std::vector<nlohmann::json> payloads(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events) {
      if (e["event"] == name) out.push_back(e["payload"]);
    }
    return out;
  }
};

inline Invoked invoke_program(const std::string& command, const nlohmann::json& args,
                              const std::vector<std::string>& env_overrides) {
  testing_support::ProgramChild child({"--invoke", command, args.dump()}, env_overrides);
  auto lines = child.read_lines();
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << command;
  Invoked r;
  for (const auto& line : lines) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    if (j.contains("event")) r.events.push_back(j);
    else r.result = j;
  }
  return r;
}

}  // namespace hermes_testing
