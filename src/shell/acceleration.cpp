#include "shell/acceleration.hpp"

#include <unistd.h>

#include <string_view>
#include <system_error>

namespace shell {
namespace {

std::string_view value_of(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  return value ? value : "";
}

bool usable(const std::filesystem::path& node) { return access(node.c_str(), R_OK | W_OK) == 0; }

}  // namespace

bool gpu_available(const EnvLookup& env, const std::filesystem::path& dev) {
  const std::string_view software = value_of(env, "LIBGL_ALWAYS_SOFTWARE");
  if (!software.empty() && software != "0" && software != "false") return false;
  const std::string_view driver = value_of(env, "GALLIUM_DRIVER");
  if (driver == "llvmpipe" || driver == "softpipe") return false;

  std::error_code ec;
  for (std::filesystem::directory_iterator it(dev / "dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD") && usable(it->path())) return true;
  }
  return usable(dev / "nvidia0");
}

AccelerationChoice choose_acceleration(const EnvLookup& env, const std::filesystem::path& dev) {
  if (env("WEBKIT_FORCE_COMPOSITING_MODE")) return {true, false};
  if (env("WEBKIT_DISABLE_COMPOSITING_MODE")) return {false, false};
  if (gpu_available(env, dev)) return {true, false};
  return {false, true};
}

}  // namespace shell
