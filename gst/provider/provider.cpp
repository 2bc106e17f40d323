/*
 * Keeps a process-wide table of GST connection makers and turns a company's settings into a live
 * connection object. `provider_for` refuses settings that are not connected and then hands over to
 * `provider`, which finds the maker by key and calls it with the effective settings. Filing
 * methods that a connection does not override end in one shared refusal. The table is guarded by a
 * reader-writer lock: registering takes it exclusively, lookups share it.
 */
#include "gst/provider/provider.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

namespace vl::gst {

namespace {

struct Entry {
    std::string key, label;
    ProviderFactory make;
};

struct Registry {
    std::shared_mutex mutex;
    std::vector<Entry> entries;
};

// A function-local static is built on first use, so a registration made during static
// initialisation of another source file still finds a constructed table.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

// Being `[[noreturn]]`, this lets the methods below that return `GspJson` consist of this call
// alone, with no return statement.
void GspProvider::cannot_file() { throw GspError("This GSP connection cannot file returns yet.", "NOTSUPPORTED"); }

GspJson GspProvider::request_otp(const std::string&) { cannot_file(); }
GspJson GspProvider::verify_otp(const std::string&, const std::string&, const std::string&) { cannot_file(); }
GspJson GspProvider::refresh_session(const std::string&) { cannot_file(); }
void GspProvider::end_session(const std::string&) { cannot_file(); }
GspJson GspProvider::return_status(const std::string&, const std::string&, const std::string&) { cannot_file(); }
GspJson GspProvider::save_return(const std::string&, const std::string&, const std::string&, const GspJson&) {
    cannot_file();
}
GspJson GspProvider::return_summary(const std::string&, const std::string&, const std::string&) { cannot_file(); }
GspJson GspProvider::submit_return(const std::string&, const std::string&, const std::string&) { cannot_file(); }
GspJson GspProvider::request_evc_otp(const std::string&, const std::string&, const std::string&) { cannot_file(); }
GspJson GspProvider::file_return(const std::string&, const std::string&, const std::string&, const std::string&,
                                 const std::string&, const std::string&) {
    cannot_file();
}
GspJson GspProvider::get_gstr2b(const std::string&, const std::string&) { cannot_file(); }
GspJson GspProvider::get_filed_return(const std::string&, const std::string&, const std::string&) { cannot_file(); }
GspJson GspProvider::ledger(const std::string&, const std::string&, const std::string&, const std::string&) {
    cannot_file();
}
GspJson GspProvider::create_challan(const std::string&, const GspJson&, const std::string&) { cannot_file(); }

// A key already present is overwritten in place, so it keeps its position in the list `providers`
// returns, and keys stay unique.
void register_provider(const std::string& key, const std::string& label, ProviderFactory factory) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    for (auto& e : r.entries)
        if (e.key == key) {
            e.label = label;
            e.make = std::move(factory);
            return;
        }
    r.entries.push_back({key, label, std::move(factory)});
}

std::vector<std::pair<std::string, std::string>> providers() {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : r.entries) out.emplace_back(e.key, e.label);
    return out;
}

bool is_provider(const std::string& key) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    for (auto& e : r.entries)
        if (e.key == key) return true;
    return false;
}

// This list is separate from the registry. `provider` uses it only to word its refusal, so a
// planned key that gets registered works without being removed here.
const std::vector<std::pair<std::string, std::string>>& planned() {
    static const std::vector<std::pair<std::string, std::string>> p = {
        {"mastersindia", "Masters India"}, {"sovos", "Sovos (formerly Taxilla)"}};
    return p;
}

bool is_planned(const std::string& key) {
    for (auto& [k, name] : planned())
        if (k == key) return true;
    return false;
}

// The maker is copied under the lock and called after the lock is released, so a slow maker does
// not hold up registration and one that uses the registry itself cannot deadlock.
std::unique_ptr<GspProvider> provider(const GspSettings& settings, const ProviderContext& context) {
    ProviderFactory make;
    {
        auto& r = registry();
        std::shared_lock lock(r.mutex);
        for (auto& e : r.entries)
            if (e.key == settings.provider) make = e.make;
    }
    // An empty function means that no entry matched the key.
    if (!make) {
        std::string name = settings.provider.empty() ? "this GSP" : settings.provider;
        for (auto& [k, display] : planned())
            if (k == settings.provider) name = display;
        throw GspError("The " + name + " connection is not added to the app yet. Choose another GSP in Settings.");
    }
    // The maker gets the result of `effective`, so in live mode it finds the live credentials in
    // the ordinary fields.
    return make(effective(settings), context);
}

std::unique_ptr<GspProvider> provider_for(const GspSettings& settings, const ProviderContext& context) {
    if (!connected(settings)) throw GspError("Connect your GSP in Settings > GST portal connection first.");
    return provider(settings, context);
}

}  // namespace vl::gst
