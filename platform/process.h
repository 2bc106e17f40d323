// Child programs, started with an argument vector (never a shell string) and
// waited for with a time-out.
//
// Thread-safe: each call starts and waits for its own child.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vl::platform {

// The first executable called `name` on PATH; empty when there is none. The
// child is then started by its full path, so the lookup happens once.
std::filesystem::path find_program(const std::string& name);

struct RunOptions {
    std::chrono::milliseconds limit{30000};
    std::filesystem::path stdout_file{};  // the child's output goes here (else nowhere)
    std::filesystem::path stderr_file{};
    // "NAME=value" entries the child gets over this program's own environment
    // (a name given here replaces the inherited one).
    std::vector<std::string> environment{};
};

// What run_program gives when the child did not end within its limit (it was
// then killed and reaped).
inline constexpr int kRunTimedOut = -2;

// Runs `argv` (argv[0] a full path) with no input; the exit status,
// kRunTimedOut, or -1 when it could not start or was ended by a signal.
int run_program(const std::vector<std::string>& argv, const RunOptions& options);

}  // namespace vl::platform
