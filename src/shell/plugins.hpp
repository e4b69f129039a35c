// The shell's own operations that the page calls through the bridge, named
// "plugin:<facility>|<operation>" ("plugin:dialog|confirm", "plugin:opener|open_url", ...).
// They never reach the dispatcher: each call is first checked against the capability grants
// (app/capabilities.hpp) and refused with a clear text when no grant allows it, then run on the
// native facilities. Called on the main thread; a dialog answers later, on the main thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/command.hpp"
#include "shell/native.hpp"

namespace shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// True for a name with the plug-in prefix (such a name never goes to the dispatcher).
bool is_plugin_call(std::string_view name);

// Who calls: the window's label and whether the page is the application's own.
struct Caller {
  std::string window = "main";
  bool local = true;
};

// Nothing when a grant allows the call, else the refusal text.
std::optional<std::string> check_plugin_grant(std::string_view name, const Caller& caller);

// The targets the page may open with the default application: a web, mail or telephone address
// (^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+). Local paths are refused.
bool open_target_allowed(std::string_view target);

struct PluginContext {
  Dialogs* dialogs = nullptr;
  Opener* opener = nullptr;
  Autostart* autostart = nullptr;
  Application* app = nullptr;  // window reads; none: not available
};

// Checks and runs one call; `reply` is called exactly once.
void call_plugin(const PluginContext& ctx, const Caller& caller, std::string_view name, const nlohmann::json& args,
                 dispatch::ReplyFn reply);

}  // namespace shell
