// Whether the window composites: a graphics processor to render with (a DRM render node or
// NVIDIA's device node), Mesa's software switches, and WebKit's own overrides.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shell/acceleration.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace {

// The two results are separate because "not composited" does not imply "turn it off": in the
// WebKitDisabled row the environment has already done so, and both are false.
struct Case {
  const char* name;
  std::vector<std::string> nodes;             // device nodes below the fake /dev
  std::map<std::string, std::string> env;
  bool composited;
  bool turn_off;
};

class AccelerationTest : public testing::TestWithParam<Case> {};

TEST_P(AccelerationTest, ChoosesCompositingFromTheMachine) {
  const Case& c = GetParam();
  testing_support::TempDir dev;
  // Opening an output file does not create its directory, so dri/ must exist first. The rows
  // without nodes therefore see an empty dri/, not a missing one.
  std::filesystem::create_directories(dev.path() / "dri");
  // An empty ordinary file is enough, as the rows depend on which names exist.
  for (const std::string& node : c.nodes) std::ofstream(dev.path() / node) << "";
  // Answers like getenv, with null for an unset name. The text belongs to the test parameter and
  // outlives the call.
  const shell::EnvLookup env = [&c](const char* name) -> const char* {
    auto it = c.env.find(name);
    return it == c.env.end() ? nullptr : it->second.c_str();
  };

  const shell::AccelerationChoice choice = shell::choose_acceleration(env, dev.path());
  EXPECT_EQ(choice.composited, c.composited);
  EXPECT_EQ(choice.turn_off, c.turn_off);
}

// "card0" alone does not count as a processor to render with. LIBGL_ALWAYS_SOFTWARE goes by its
// value, so "0" leaves compositing on.
INSTANTIATE_TEST_SUITE_P(
    Machines, AccelerationTest,
    testing::Values(
        Case{"NoGraphicsProcessor", {}, {}, false, true},
        Case{"CardWithoutRenderNode", {"dri/card0"}, {}, false, true},
        Case{"RenderNode", {"dri/card0", "dri/renderD128"}, {}, true, false},
        Case{"NvidiaDeviceNode", {"nvidia0"}, {}, true, false},
        Case{"SoftwareRequested", {"dri/renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, false, true},
        Case{"SoftwareSwitchOff", {"dri/renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true, false},
        Case{"LlvmpipeDriver", {"dri/renderD128"}, {{"GALLIUM_DRIVER", "llvmpipe"}}, false, true},
        Case{"WebKitForced", {}, {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, true, false},
        Case{"WebKitDisabled", {"dri/renderD128"}, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, false, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
