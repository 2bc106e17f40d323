// The memory of a program the tests started, read from /proc.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace vl::test {

// A field of /proc/<pid>/status in KiB ("VmHWM": the peak resident memory
// since the last reset, "VmSize": the address space), -1 when missing.
inline long status_kib(pid_t pid, const std::string& field = "VmHWM") {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Starts the peak resident memory afresh from what the process holds now.
inline void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

}  // namespace vl::test
