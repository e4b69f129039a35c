// Whether the window's web view composites with a graphics processor. Compositing on the processor
// (Mesa's llvmpipe, where there is no graphics processor to render with) costs the page its start:
// every layer, filter and animation goes through a software OpenGL whose shaders are compiled on
// first use (seconds on a first launch), and its textures stay in memory. Such a view draws
// without compositing instead.
#pragma once
#include <filesystem>
#include <functional>

namespace shell {

// Reads an environment variable; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

struct AccelerationChoice {
  bool composited = true;   // whether the view will composite
  bool turn_off = false;    // whether the window must set WebKit's acceleration policy to "never"
};

// Whether WebKit can draw with a graphics processor: a DRM render node below `dev` it may open
// (Mesa's drivers, and NVIDIA's with its DRM module) or NVIDIA's own device node, with Mesa not
// told to render in software (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER=llvmpipe or softpipe).
bool gpu_available(const EnvLookup& env, const std::filesystem::path& dev);

// WebKit's own WEBKIT_FORCE_COMPOSITING_MODE and WEBKIT_DISABLE_COMPOSITING_MODE decide when set;
// otherwise the view composites exactly when a graphics processor is available.
AccelerationChoice choose_acceleration(const EnvLookup& env, const std::filesystem::path& dev);

}  // namespace shell
