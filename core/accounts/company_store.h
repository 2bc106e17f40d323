// The companies of this computer: every statement on `companies` (the company
// list, the alter page, the company password, the open company of the guards,
// the settings page and the GST seller details).
//
// Tables written: companies (insert, update of the details, the settings, the
// company password and the last-opened time, delete; its child rows go with
// it through the foreign keys).
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error), reads need none. Every function throws DbError for an
// engine failure. Functions that take `owner_id` act only on a company that
// account owns. No state of its own: thread-safe in the sense of the Db (one
// connection per thread).
//
// The pages that read the company's many settings columns (numbering, PDFs,
// settings) take the whole row as a vl::Row (row_open_to, row_by_id) and read
// its columns by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vl {
class Db;
class Row;
}

namespace vl::company_store {

struct Company {
    int64_t id = 0;
    int64_t owner_id = 0;  // the owning account (companies.user_id)
    std::string name;      // company_name
    std::string mailing_name, owner_name, email, phone, address, gst, gst_state, pan;
    std::string fy_start, books_from;  // ISO dates, or empty
    std::string access_login;          // the company login ID; empty: none asked
    std::string access_password_hash;  // empty: the company opens without a password
    std::string last_opened_at;        // local YYYY-MM-DDTHH:MM:SS, or empty: never opened
};

// A company in one account's list: its own, or one it is a member of.
struct Listed {
    Company company;
    bool owned = false;
};

// --- reads

// Every company `user_id` owns or is a member of, ordered by name (ASCII
// letters without regard to case), then id.
std::vector<Listed> list_for_user(Db& db, int64_t user_id);
// The companies `owner_id` owns, in the same order.
std::vector<Company> owned_by(Db& db, int64_t owner_id);
// The company, when `owner_id` owns it; nothing otherwise (a missing company
// and another account's read the same).
std::optional<Company> find_owned(Db& db, int64_t id, int64_t owner_id);

// The whole row of the company when `user_id` owns it or is a member of it
// (the company password is the caller's to check); nothing otherwise.
std::optional<Row> row_open_to(Db& db, int64_t company_id, int64_t user_id);
// The whole row of the company, whoever owns it.
std::optional<Row> row_by_id(Db& db, int64_t id);

struct Named {
    int64_t id = 0;
    std::string name;  // company_name
};
// Every company `user_id` owns or is a member of, each once, ordered by name
// byte by byte (capitals before small letters), then id.
std::vector<Named> names_for_user(Db& db, int64_t user_id);

// --- writes

struct NewCompany {
    int64_t owner_id = 0;
    std::string name, owner_name, email;
};
// A new company waiting for its set-up steps; returns its id.
int64_t create(Db& db, const NewCompany& company);

struct Details {
    std::string name, mailing_name, owner_name, email, phone, address, gst, gst_state, pan, fy_start, books_from;
};
// Replaces the details (stored as given); false when `owner_id` owns no such company.
bool update_details(Db& db, int64_t id, int64_t owner_id, const Details& details);
// The company login ID and password hash asked at every opening.
void set_password(Db& db, int64_t id, const std::string& login, const std::string& password_hash);
// Only the login ID; the password stays.
void set_login(Db& db, int64_t id, const std::string& login);
// Opens without a login ID or password from now on.
void clear_password(Db& db, int64_t id);
void set_last_opened(Db& db, int64_t id, const std::string& stamp);
// Deletes the company with everything under it; false when `owner_id` owns no such company.
bool remove(Db& db, int64_t id, int64_t owner_id);

// --- the settings page

// The fields of the settings form that are always saved together.
struct Settings {
    std::string name, owner_name, address, location, phone, email, gst, gst_state, logo_filename, pan;
    std::string bank_name, bank_account_name, bank_account_no, bank_ifsc_swift, bank_branch;
    std::string theme, invoice_prefix;
    bool reminders_on = true;
    std::string export_short_name, domestic_short_name, purchase_short_name;
    std::string signature_filename, seal_filename, slogan, invoice_comments;
};
// Replaces those fields; false when `owner_id` owns no such company.
bool save_settings(Db& db, int64_t id, int64_t owner_id, const Settings& settings);
void set_default_payment_terms(Db& db, int64_t id, const std::string& terms);
void set_watermark(Db& db, int64_t id, const std::string& text, bool on);
void set_custom_branding(Db& db, int64_t id, bool on);
void set_challan_terms(Db& db, int64_t id, const std::string& terms);
// The PDF line colour, slogan, watermark and branding back to their defaults.
void reset_look(Db& db, int64_t id);
// The invoice comments, challan terms and reminders back to their defaults.
void reset_billing(Db& db, int64_t id);

// The digital signature settings: on, automatic and the source always; the
// store certificate's thumbprint, or a new .pfx file's name and sealed
// password, when given (a field not given keeps its stored value).
struct SignatureSettings {
    bool on = false, automatic = false;
    std::string source;
    std::optional<std::string> thumbprint;
    std::optional<std::string> pfx_file, pfx_secret;
};
void set_signature(Db& db, int64_t id, const SignatureSettings& settings);
// The program's test certificate chosen and turned on: its file and sealed
// password.
void use_test_certificate(Db& db, int64_t id, const std::string& pfx_file, const std::string& pfx_secret);

// The seller's details on GST documents; an empty one leaves the stored value.
struct GstSeller {
    std::string legal_name, pin, city;
};
void set_gst_seller(Db& db, int64_t id, const GstSeller& seller);

}  // namespace vl::company_store
