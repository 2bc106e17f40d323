// The companies of this computer as the company list, the alter page and the
// company password see them: every statement of those pages on `companies`.
//
// Tables written: companies (insert, update of the details, the company
// password and the last-opened time, delete; its child rows go with it
// through the foreign keys).
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error), reads need none. Every function throws DbError for an
// engine failure. Functions that take `owner_id` act only on a company that
// account owns. No state of its own: thread-safe in the sense of the Db (one
// connection per thread).
//
// The pages that read the company's settings columns (numbering, PDFs,
// settings) still take the whole row from current_company() in
// core/site/guards.cpp, which sits in a room below this one and reads it
// itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vl {
class Db;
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

}  // namespace vl::company_store
