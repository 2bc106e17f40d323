// A company's GST provider connection settings, kept sealed in its
// `companies.gsp_settings` column (sealing.h, keyed from the computer's
// secret key).
//
// Four of the fields are secrets (SECRET_FIELDS). They never leave this
// record in readable form except to the provider object that uses them:
// `public_json` drops them for pages, and nothing here logs.
//
// Every function is pure and thread-safe; `load` and `dump` only read and
// return text, the caller stores it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/db/db.h"

namespace vl::gst {

struct GspSettings {
    bool on = false;
    std::string provider = "mock";
    std::string username, password, client_id, client_secret, gstin;
    std::string mode = "sandbox";  // "sandbox" or "live"
    std::string gst_username, live_username, live_password, live_client_id, live_client_secret;
    // Set by `load` when the stored text could not be opened on this
    // computer; such a record is never connected.
    bool unreadable = false;

    bool live() const { return mode == "live"; }
};

// The stored fields, in their stored order.
inline constexpr std::array<std::string_view, 13> FIELDS{
    "on",           "provider",      "username",       "password",       "client_id",
    "client_secret", "gstin",        "mode",           "gst_username",   "live_username",
    "live_password", "live_client_id", "live_client_secret"};
inline constexpr std::array<std::string_view, 4> SECRET_FIELDS{"password", "client_secret", "live_password",
                                                               "live_client_secret"};

// A record with every field at its default.
GspSettings empty_settings();

// The company row's settings, opened with the key of `secret_key`: the
// defaults overlaid with what the sealed JSON holds. Nothing stored, or a row
// without the column, gives the defaults; text that cannot be opened or read
// gives the defaults with `unreadable`. Never throws.
GspSettings load(const Row& company, std::string_view secret_key);
GspSettings load_text(std::string_view sealed, std::string_view secret_key);

// The text to store: the thirteen fields as one JSON object in field order,
// sealed. A fresh token each call (new time stamp and IV).
std::string dump(const GspSettings& settings, std::string_view secret_key);

// The plain JSON of the thirteen fields in field order (what `dump` seals).
std::string fields_json(const GspSettings& settings);

// On, a provider named and readable.
bool connected(const GspSettings& settings);

// In live mode the sandbox keys take the live ones (empty where those are
// empty); in sandbox mode an unchanged copy.
GspSettings effective(const GspSettings& settings);

// The record for a page: every field except the four secrets, plus
// `unreadable` and, per secret, `has_<field>` telling whether one is stored.
nlohmann::json public_json(const GspSettings& settings);

}  // namespace vl::gst
