/*
 * Converts connection settings between a struct, a sealed JSON text and a view without secrets.
 * Loading goes from the company row through load_text, which opens and parses the text; dump goes
 * back through fields_json. A text that can't be opened or parsed sets a flag instead of throwing,
 * and connected then answers false.
 */
#include "gst/provider/connection.h"

#include <nlohmann/json.hpp>

#include "gst/provider/sealing.h"

namespace vl::gst {

namespace {

using ojson = nlohmann::ordered_json;

// The text fields by name, in FIELDS order (`on` is the one flag).
std::array<std::string GspSettings::*, 12> text_members() {
    // Position i here pairs with FIELDS[i + 1], so provider goes with FIELDS[1]. Changing one
    // order alone would store or load values under another field's key.
    return {&GspSettings::provider,      &GspSettings::username,       &GspSettings::password,
            &GspSettings::client_id,     &GspSettings::client_secret,  &GspSettings::gstin,
            &GspSettings::mode,          &GspSettings::gst_username,   &GspSettings::live_username,
            &GspSettings::live_password, &GspSettings::live_client_id, &GspSettings::live_client_secret};
}

// Null becomes empty text and other non-strings their JSON form, so the number 27 loads as "27".
std::string text_of(const ojson& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}

// Text counts by being non-empty, so "0" is true, while 0, "", null and [] are false.
bool truthy(const ojson& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get<std::string>().empty();
    return !v.is_null() && !v.empty();
}

}  // namespace

GspSettings empty_settings() { return GspSettings{}; }

// The unreadable flag is left out, as it describes a load and not a setting.
std::string fields_json(const GspSettings& s) {
    ojson j = ojson::object();
    j["on"] = s.on;
    auto members = text_members();
    for (size_t i = 0; i < members.size(); ++i) j[std::string(FIELDS[i + 1])] = s.*members[i];
    return j.dump();
}

GspSettings load_text(std::string_view sealed, std::string_view secret_key) {
    GspSettings s;
    // Nothing stored yields plain defaults with unreadable left unset, which keeps "never set up"
    // apart from "cannot be opened".
    if (sealed.empty()) return s;
    try {
        auto plain = sealing::open(sealing::key_from_secret(secret_key), sealed);
        if (!plain) {
            s.unreadable = true;
            return s;
        }
        ojson j = ojson::parse(*plain);
        if (!j.is_object()) {
            s.unreadable = true;
            return s;
        }
        if (j.contains("on")) s.on = truthy(j["on"]);
        auto members = text_members();
        for (size_t i = 0; i < members.size(); ++i) {
            std::string key(FIELDS[i + 1]);
            if (j.contains(key)) s.*members[i] = text_of(j[key]);
        }
    } catch (const std::exception&) {
        // Starting afresh discards fields copied before the exception, so a failed load never
        // returns half-filled settings.
        s = GspSettings{};
        s.unreadable = true;
    }
    return s;
}

GspSettings load(const Row& company, std::string_view secret_key) {
    if (!company.has("gsp_settings")) return GspSettings{};
    return load_text(company.s("gsp_settings"), secret_key);
}

std::string dump(const GspSettings& settings, std::string_view secret_key) {
    return sealing::seal(sealing::key_from_secret(secret_key), fields_json(settings));
}

bool connected(const GspSettings& s) { return s.on && !s.provider.empty() && !s.unreadable; }

GspSettings effective(const GspSettings& s) {
    GspSettings e = s;
    // An empty live credential replaces the ordinary one too, with no fallback. The live_ fields
    // and mode stay as they were, so applying this twice gives the same result.
    if (s.live()) {
        e.username = s.live_username;
        e.password = s.live_password;
        e.client_id = s.live_client_id;
        e.client_secret = s.live_client_secret;
    }
    return e;
}

// Passwords and client secrets appear only as has_ flags telling whether one is set; a new secret
// field needs the same treatment.
nlohmann::json public_json(const GspSettings& s) {
    nlohmann::json j = {{"on", s.on},
                        {"provider", s.provider},
                        {"username", s.username},
                        {"client_id", s.client_id},
                        {"gstin", s.gstin},
                        {"mode", s.mode},
                        {"live", s.live()},
                        {"gst_username", s.gst_username},
                        {"live_username", s.live_username},
                        {"live_client_id", s.live_client_id},
                        {"unreadable", s.unreadable},
                        {"has_password", !s.password.empty()},
                        {"has_client_secret", !s.client_secret.empty()},
                        {"has_live_password", !s.live_password.empty()},
                        {"has_live_client_secret", !s.live_client_secret.empty()}};
    return j;
}

}  // namespace vl::gst
