// Who besides its owner may open a company, and in which role: every
// statement of the staff page and the access guard on `company_members`.
//
// Tables written: company_members (insert, delete).
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error), reads need none. Every function throws DbError for an
// engine failure; adding an account twice to one company throws DbError with
// constraint() true. No state of its own: thread-safe in the sense of the Db
// (one connection per thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vl {
class Db;
}

namespace vl::member_store {

struct Member {
    int64_t id = 0;  // company_members.id
    int64_t company_id = 0;
    int64_t user_id = 0;
    std::string role;        // "accountant" or "staff" (as stored)
    std::string created_at;  // when the access was given
    // The member's account.
    std::string name, username, email;
};

// --- reads

// The stored role of `user_id` in the company; nothing when not a member.
std::optional<std::string> role_of(Db& db, int64_t company_id, int64_t user_id);
bool is_member(Db& db, int64_t company_id, int64_t user_id);
// The members of one company, ordered by account name (byte order), then id.
std::vector<Member> of_company(Db& db, int64_t company_id);
// Every membership in the companies `owner_id` owns, in no particular order.
std::vector<Member> in_companies_of(Db& db, int64_t owner_id);

// --- writes

// Gives `user_id` access to the company in `role`; returns the member id.
int64_t add(Db& db, int64_t company_id, int64_t user_id, const std::string& role);
// The same, leaving an existing membership (and its role) as it is.
void add_if_missing(Db& db, int64_t company_id, int64_t user_id, const std::string& role);
// Takes away the membership `member_id` of that company; false when there was none.
bool remove(Db& db, int64_t member_id, int64_t company_id);
// Takes away `user_id`'s access to the company, when it had any.
void remove_account(Db& db, int64_t company_id, int64_t user_id);

}  // namespace vl::member_store
