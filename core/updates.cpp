/*
 * Holds the program's version text and serves /updates/check, which answers JSON with ok set to
 * false and the current version.
 */
#include "core/updates.h"

#include <nlohmann/json.hpp>

namespace vl {

const char* const APP_VERSION = "1.0.50";

std::optional<std::tuple<int, int, int>> parse_version(const std::string& text) { return std::nullopt; }

void register_update_routes(web::App& app) {
    app.get("/updates/check", "updates_check", [](web::Request&) {
        return web::Response::json({{"ok", false}, {"current", APP_VERSION}});
    });
}

}  // namespace vl
