// The protective headers every answer of the web server carries, checked the
// same way by every test that looks at them.
#pragma once

#include <httplib.h>

#include <string>
#include <utility>

#include "core/site/pipeline.h"

namespace vl::test {

// Empty when each protective header is present exactly once with its value;
// otherwise what is wrong with the first one that is not.
inline std::string security_header_problem(const httplib::Result& r) {
    if (!r) return "no answer";
    const std::pair<const char*, std::string> want[] = {
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy", kContentSecurityPolicy},
    };
    for (const auto& [name, value] : want) {
        if (r->get_header_value_count(name) != 1)
            return std::string(name) + " count " + std::to_string(r->get_header_value_count(name)) + " on status " +
                   std::to_string(r->status);
        if (r->get_header_value(name) != value)
            return std::string(name) + " = " + r->get_header_value(name) + " on status " + std::to_string(r->status);
    }
    return "";
}

}  // namespace vl::test
