// The route access table: every file in tests/access (one per module, so each
// module states its own routes) lists endpoints with the level that may use
// them, one a line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vl::test {

struct AccessLine {
    std::filesystem::path file;
    std::string endpoint, level;  // level empty when the line names none
};

// Every endpoint line of the files, file by file (comments and blank lines
// left out); checking them is the caller's.
std::vector<AccessLine> access_lines();

}  // namespace vl::test
