// Flash messages as a test sees them: those still waiting in the client's
// session, plus those a rendered page shows.
#pragma once

#include <httplib.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_server.h"

namespace vl::test {

// The few HTML entities the pages use, turned back into their characters.
inline std::string unescape_html(std::string s) {
    const std::pair<const char*, const char*> map[] = {{"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
                                                       {"&#39;", "'"}, {"&#x27;", "'"}, {"&amp;", "&"}};
    for (auto [from, to] : map)
        for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + 1)) s.replace(p, strlen(from), to);
    return s;
}

// The texts of the flashes waiting in the session, then those on the page of
// `r` when it is given and answered 200.
inline std::vector<std::string> flash_messages(TestClient& c, const httplib::Result* r = nullptr) {
    std::vector<std::string> out;
    auto s = c.session();
    if (s.contains("_flashes") && s["_flashes"].is_array())
        for (const auto& f : s["_flashes"]) {
            if (f.is_array() && f.size() == 2) out.push_back(f[1].get<std::string>());
            // A long notice waits on the session record; the cookie holds its key.
            if (f.is_array() && f.size() == 3 && f[2].is_string())
                if (auto kept = c.kept_notice(f[2].get<std::string>())) out.push_back(*kept);
        }
    if (r && *r && (*r)->status == 200) {
        const std::string& b = (*r)->body;
        for (size_t p = b.find("class=\"flash flash-"); p != std::string::npos; p = b.find("class=\"flash flash-", p + 1)) {
            size_t start = b.find('>', p) + 1;
            size_t end = b.find("</div>", start);
            out.push_back(unescape_html(b.substr(start, end - start)));
        }
    }
    return out;
}

}  // namespace vl::test
