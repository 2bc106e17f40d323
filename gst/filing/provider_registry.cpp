/*
 * Turns a company's connection settings into a filing connection, trying the built-in test portal
 * first, then the registered factories, and refusing any other key. The factory map is shared by
 * the whole process and has no lock. Registration must therefore be over before requests start
 * looking keys up.
 */
#include "gst/filing/provider_registry.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/web/app.h"
#include "gst/portal/mock_returns.h"

namespace vl::gst::filing {

namespace {

std::map<std::string, FilerFactory>& extra() {
    static std::map<std::string, FilerFactory> m;
    return m;
}

std::string text(const nlohmann::json& s, const char* key) {
    return s.contains(key) && s[key].is_string() ? s[key].get<std::string>() : std::string();
}

}  // namespace

std::unique_ptr<ReturnFiler> make_provider(const web::App& app, const nlohmann::json& settings) {
    std::string key = text(settings, "provider");
    if (key == "mock") {
        std::filesystem::path dir;
        {
            // The shared lock covers only the copy of the path and is released before the provider
            // is constructed.
            std::shared_lock lock(app.settings().mutex);
            dir = app.settings().config.DATA_DIR;
        }
        std::string mode = text(settings, "mode");
        return std::make_unique<mock_returns::MockReturns>(
            mock_returns::PortalSettings{mode.empty() ? "sandbox" : mode, text(settings, "gstin"),
                                         text(settings, "gst_username")},
            dir);
    }
    // Using find leaves the map untouched, where operator[] would insert an empty factory for an
    // unknown key.
    if (auto it = extra().find(key); it != extra().end()) return it->second(app, settings);
    static const std::map<std::string, std::string> planned{{"mastersindia", "Masters India"},
                                                            {"sovos", "Sovos (formerly Taxilla)"}};
    std::string name = key.empty() ? "this GSP" : key;
    if (auto it = planned.find(key); it != planned.end()) name = it->second;
    throw GspError("The " + name + " connection is not added to the app yet. Choose another GSP in Settings.");
}

// A second registration under the same key replaces the first.
void add_filer(const std::string& key, FilerFactory factory) { extra()[key] = std::move(factory); }
void remove_filer(const std::string& key) { extra().erase(key); }

}  // namespace vl::gst::filing
