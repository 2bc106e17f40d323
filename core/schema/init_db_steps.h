// The steps of init_db, exposed for its tests and benchmark. Only init_db
// calls them in production; each runs on the caller's connection inside the
// caller's transaction and never commits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl {
class Db;
}

namespace vl::init_steps {

using ColumnDefs = std::vector<std::pair<std::string_view, std::string_view>>;

// Reads the table's columns once, then appends each listed column that is
// missing, in the given order, with its definition. Returns the names added.
std::vector<std::string> add_missing_columns(Db& db, std::string_view table, const ColumnDefs& defs);
bool has_column(Db& db, std::string_view table, std::string_view column);

// What the column additions found missing before they ran; the one-time
// back-fills key off these.
struct AdditionFlags {
    bool added_default_payment_terms = false;  // companies
    bool added_bill_to_name = false;           // invoices
    bool added_export_short_name = false;      // companies
};

// Widens the language check of user_preferences and the role check of
// company_members of an older file, keeping every row.
void widen_checks(Db& db);
// The ordered column additions, with the tables, indexes and back-fills
// that belong between them (the accounting tables included).
AdditionFlags add_columns(Db& db);
// One-column indexes over the foreign keys the lists and reports look up by.
void add_foreign_key_indexes(Db& db);
// The indexes the stock pages read stock_movements through: the sum per
// product (stock on hand) and the movements of a company in document order
// (the stock reports date each movement by its document), both covering.
void add_stock_indexes(Db& db);
// E-mail addresses and user names of users and pending registrations:
// lower-cased, derived where empty, refused where they repeat. Throws
// std::runtime_error with the sentence the start-up shows.
void normalise_accounts(Db& db);
// The case-insensitive unique indexes of users and registrations, and the party indexes.
void add_account_and_party_indexes(Db& db);
void adopt_ownerless_companies(Db& db);
void snapshot_invoice_parties(Db& db);
// Links older purchase bills to suppliers, creating the missing ones. Returns
// the number of bills linked.
int64_t link_purchase_bill_suppliers(Db& db);
void default_payment_terms(Db& db);

// The user name derived from an e-mail address: the part before "@", lower
// case, only a-z 0-9 . _ -, trimmed of . _ -; `fallback` when fewer than 3
// characters remain; cut to 30 and numbered while `taken` says so.
template <class Taken>
std::string derive_username(std::string_view email, const std::string& fallback, Taken taken);

// ---- import notes ------------------------------------------------------

struct NoteCleanup {
    bool found = false;   // at least one note was removed
    std::string cleaned;  // the value without its notes, blanks tidied
    std::string file;     // the first note's workbook file name
    std::string sheet;    // the first note's sheet name ("" when none)
};
// Finds and removes every "Imported from Excel:" note of one text value.
NoteCleanup strip_import_notes(std::string_view value);
// Cleans every text column of every table (audit_log excepted). Returns the
// number of values rewritten.
int64_t clean_import_notes(Db& db);

// ---- legacy copy -------------------------------------------------------

// Copies `legacy` into a new `target` once, leaving `legacy` untouched.
// Does nothing when `legacy` is empty, names the same file, is not a regular
// file, or `target` exists. Throws std::runtime_error("Legacy database failed
// its integrity check.") for a damaged copy; no temporary file stays behind.
void migrate_legacy_sqlite(const std::filesystem::path& target, const std::filesystem::path& legacy);

// ---- template definition -----------------------------------------------

template <class Taken>
std::string derive_username(std::string_view email, const std::string& fallback, Taken taken) {
    std::string_view local = email.substr(0, email.find('@'));
    std::string base;
    for (char ch : local) {
        char c = (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') base += c;
    }
    auto edge = [](char c) { return c == '.' || c == '_' || c == '-'; };
    size_t b = 0, e = base.size();
    while (b < e && edge(base[b])) ++b;
    while (e > b && edge(base[e - 1])) --e;
    base = base.substr(b, e - b);
    if (base.size() < 3) base = fallback;
    std::string name = base.substr(0, 30);
    for (int n = 1; taken(name); ++n) {
        std::string suffix = std::to_string(n);
        name = base.substr(0, 30 - suffix.size()) + suffix;
    }
    return name;
}

}  // namespace vl::init_steps
