// An answer's head exactly as it crossed the wire: httplib's client
// percent-decodes header values, which would hide what the server sent.
#pragma once

#include <string>

namespace vl::test {

// The status line and header lines (each ending in CRLF) of the answer to a
// GET of `target` on the loopback port; with `cookie`, the request carries
// that session. "(no connection)" when nothing answers.
std::string raw_head(int port, const std::string& target, const std::string& cookie = "");

// The value of the header `name` (in lower case) in `head`, or "(none)".
std::string header_in(const std::string& head, const std::string& name);

}  // namespace vl::test
