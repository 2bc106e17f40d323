// What the person using the program caused: a refused field, a missing row,
// a locked period. It carries one plain sentence for that person.
//
// This is the only exception type for such sentences. Helpers throw it and
// views may simply let it go: the web framework turns it into the screen's
// answer itself — an `error` flash and a redirect back for a form, the JSON
// {"error": sentence} with status 400 for a script, the 400 page otherwise —
// never the general failure page. Bugs and I/O failures throw anything else
// and reach the 500 page, which shows a short reference that is also in the
// log line.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace vl {

class UserError : public std::runtime_error {
public:
    explicit UserError(const std::string& sentence) : std::runtime_error(sentence) {}
};

// A refusal about one field of a form: `field` names the input the page
// marks and puts the cursor in (a form that knows no such input just shows
// the sentence).
class FieldError : public UserError {
public:
    FieldError(const std::string& sentence, std::string field) : UserError(sentence), field(std::move(field)) {}
    std::string field;
};

}  // namespace vl
