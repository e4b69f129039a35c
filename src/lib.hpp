#pragma once

namespace app {
// Assembles and runs the application; returns the process's exit status.
int run(int argc, char** argv);
}  // namespace app
