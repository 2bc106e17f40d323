// Quoting of names and text for the few SQL statements that must carry them
// literally (DDL, triggers); everything else binds parameters. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vl::sql {

// `name` as a double-quoted SQL identifier, inner double quotes doubled.
inline std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace vl::sql
