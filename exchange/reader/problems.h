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
