// Files answered under /static/ (endpoint "static") from memory rather than
// from the static folder: files a part of the program makes while the
// application object is built (the language's texts for page scripts). The
// static route looks here first, so such a file is treated on every path as
// the static files are (no session read, open to the office network).
#pragma once

#include <map>
#include <string>

namespace vl::web {

struct MadeStaticFile {
    std::string body;
    std::string content_type;
    std::string cache_control;  // "" for the usual answer
};

// Offered as a service (Settings::services) by the part that makes them.
struct MadeStaticFiles {
    std::map<std::string, MadeStaticFile> by_name;  // the path under /static/
};

}  // namespace vl::web
