#pragma once

namespace vl {
// Runs the program and returns its exit code: 0 after a normal stop, 1 after a
// start-up or window failure.
int launcher_main(int argc, char** argv);
}  // namespace vl
