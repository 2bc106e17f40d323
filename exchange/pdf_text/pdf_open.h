// Opening a PDF with poppler for the three operations, and the password
// check they all make first.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace poppler {
class document;
}

namespace vl::filereader::pdf {

// The document opened (and unlocked with `password` when encrypted). Throws
// ReadProblem when it will not open, NeedPassword when locked.
std::unique_ptr<poppler::document> open_checked(std::string_view data, const std::string& password);

// Silences poppler's messages on standard error (once per process).
void quiet_poppler();

}  // namespace vl::filereader::pdf
