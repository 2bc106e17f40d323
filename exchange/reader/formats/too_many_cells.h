// The refusal of a file with more cells than are read into memory at once.
#pragma once

#include <stdexcept>

namespace vl::filereader {

struct TooManyCells : std::runtime_error {
    TooManyCells() : std::runtime_error("too many cells") {}
};

inline constexpr const char* kTooManyCells =
    "This file has more cells than can be read at once. Split it into smaller files and try again.";

}  // namespace vl::filereader
