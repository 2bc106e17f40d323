/*
 * Reads the route access table by splitting each .txt line on whitespace: the first word becomes
 * the endpoint, the second the level, and further words are dropped.
 */
#include "tests/support/access_table.h"

#include <fstream>
#include <sstream>

namespace vl::test {

std::vector<AccessLine> access_lines() {
    std::vector<AccessLine> out;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(VELDORA_SOURCE_DIR) / "tests" / "access")) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string endpoint, level;
            // A blank line fails the extraction, so endpoint[0] is looked at just when a word was
            // read.
            if (!(words >> endpoint) || endpoint[0] == '#') continue;
            words >> level;
            out.push_back({entry.path(), endpoint, level});
        }
    }
    return out;
}

}  // namespace vl::test
