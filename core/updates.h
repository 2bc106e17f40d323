// The update check: the maker's version file, fetched at most every six
// hours (unless forced), compared with this program's version.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "core/web/app.h"

namespace vl {

// The program's version text.
extern const char* const APP_VERSION;

// Three whole numbers from "1.0.50" (spaces around allowed; 1-4, 1-4 and 1-6
// digits); none for any other text.
std::optional<std::tuple<int, int, int>> parse_version(const std::string& text);

// `/updates/check` (endpoint updates_check).
void register_update_routes(web::App& app);

}  // namespace vl
