/*
 * Splits the name and value pairs into two parallel lists, the names behind a shared pointer, and
 * builds a Row from them.
 */
#include "tests/support/rows.h"

#include <memory>

namespace vl::test {

Row make_row(const std::vector<std::pair<std::string, Value>>& cells) {
    auto cols = std::make_shared<std::vector<std::string>>();
    std::vector<Value> vals;
    for (auto& [k, v] : cells) {
        cols->push_back(k);
        vals.push_back(v);
    }
    return Row(cols, vals);
}

}  // namespace vl::test
