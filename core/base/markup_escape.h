// Escaping of text that goes inside HTML or XML-like mark-up (the web pages and
// the PDF text engine's mark-up). Thread-safe (no state).
#pragma once

#include <string>
#include <string_view>

namespace vl::text {

// `s` with & < > and " replaced by their entities, and ' by &#39; when
// `apostrophe` is set; every other byte is kept as it is.
inline std::string escape_markup(std::string_view s, bool apostrophe) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                if (apostrophe)
                    out += "&#39;";
                else
                    out.push_back(c);
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace vl::text
