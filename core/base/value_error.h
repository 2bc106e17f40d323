// A value a person typed that the program refuses, carrying one plain sentence
// for that person (the flash message or JSON error of the calling screen).
// Helpers raise it; views catch it and show what().
#pragma once

#include <stdexcept>
#include <string>

namespace vl {

class ValueError : public std::runtime_error {
public:
    explicit ValueError(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace vl
