// A program run by a bench beside its own work (an anchor script, a second
// copy of the bench), given an argument vector, never a shell string.
#pragma once

#include <string>
#include <vector>

namespace vl::bench {

struct ChildRun {
    double seconds = 0;
    int status = -1;
    std::string out;  // what it printed
};

// Runs `argv` (argv[0] a path) and waits for it: its wall time and what it
// printed on its standard output.
ChildRun run_child(const std::vector<std::string>& argv);

}  // namespace vl::bench
