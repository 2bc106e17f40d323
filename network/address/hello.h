// The hello request: asks the computer at an address whether VELDORA answers
// there, whether it shares, and (with a code) whether the code is right.
// Thread-safe; blocks for at most the time-out given.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace vl::network {

// GET http://host:port/multipc/hello (with `?code=` when a code is given),
// Accept: application/json. The answer's body, at most 4096 bytes, when it is
// a JSON object whose "app" is "VELDORA", also from an error status; nothing
// for a connection failure, a time-out, a longer or non-JSON body, or
// another program's answer.
std::optional<nlohmann::json> hello_request(const std::string& host, int port, const std::string& code,
                                            double timeout_seconds);

}  // namespace vl::network
