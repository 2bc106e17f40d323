// The file reader's refusals: a file that cannot be read, and why, in one
// sentence for the person. Every caller shows the sentence unchanged.
//
// ReadProblem is a UserError, so a view that lets one escape answers with its
// sentence (never the general failure page). NeedPassword and NoOcr are kinds
// of it; a screen that offers a password field catches NeedPassword first.
#pragma once

#include <string>

#include "core/base/user_error.h"

namespace vl::filereader {

// How deep the elements (or lists, or tables) of a file may nest. Real
// files stay within a few dozen levels; a file nested far deeper is made to
// exhaust a reader, and is refused with kTooDeep.
inline constexpr int MAX_NESTING = 256;
inline constexpr const char* kTooDeep =
    "This file is nested more than 256 levels deep, which no real spreadsheet or export is, so it cannot be read. "
    "Save or export it again and try once more.";

class ReadProblem : public UserError {
public:
    using UserError::UserError;
};

// A locked PDF. `wrong`: a password was given and did not open it.
class NeedPassword : public ReadProblem {
public:
    explicit NeedPassword(bool wrong) : ReadProblem(sentence(wrong)), wrong(wrong) {}
    bool wrong;
    static std::string sentence(bool wrong) {
        return wrong ? "That password did not open the PDF. Please try again."
                     : "This PDF is protected with a password. Please type its password.";
    }
};

// Text recognition cannot be used on this computer (the recogniser is
// missing, cannot be started or has no English data).
class NoOcr : public ReadProblem {
public:
    using ReadProblem::ReadProblem;
};

}  // namespace vl::filereader
