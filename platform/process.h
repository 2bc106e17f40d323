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
    std::filesystem::path stdout_file;  // the child's output goes here (else nowhere)
    std::filesystem::path stderr_file;
};

// Runs `argv` (argv[0] a full path) with no input; the exit status, or -1
// when it could not start, was ended by a signal, or did not end within the
// limit (it is then killed and reaped).
int run_program(const std::vector<std::string>& argv, const RunOptions& options);

}  // namespace vl::platform
