/*
 * Keeps the links between accounts and companies, with the role each link carries, one SQL
 * statement at a time. Reads that list people join the users table for their names; the role and
 * membership checks read company_members alone.
 */
#include "core/company/member_store.h"

#include "core/db/db.h"

namespace vl::member_store {

namespace {

Member from_row(const Row& r) {
    Member m;
    m.id = r.i("id");
    m.company_id = r.i("company_id");
    m.user_id = r.i("user_id");
    m.role = r.s("role");
    m.created_at = r.s("created_at");
    m.name = r.s("name");
    m.username = r.s("username");
    m.email = r.s("email");
    return m;
}

// The inner join leaves out a member row that has no matching account. The trailing space lets
// callers append their own JOIN or WHERE, and the column list must keep every name that from_row
// reads.
constexpr const char* kWithAccount =
    "SELECT m.id, m.company_id, m.user_id, m.role, m.created_at, u.name, u.username, u.email "
    "FROM company_members m JOIN users u ON u.id = m.user_id ";

}  // namespace

std::optional<std::string> role_of(Db& db, int64_t company_id, int64_t user_id) {
    auto r =
        db.query_one("SELECT role FROM company_members WHERE company_id = ? AND user_id = ?", {company_id, user_id});
    // No row gives nullopt, which stays distinct from a row whose role is empty.
    if (!r) return std::nullopt;
    return r->s("role");
}

bool is_member(Db& db, int64_t company_id, int64_t user_id) {
    return db.query_one("SELECT id FROM company_members WHERE company_id = ? AND user_id = ?", {company_id, user_id})
        .has_value();
}

std::vector<Member> of_company(Db& db, int64_t company_id) {
    std::vector<Member> out;
    // BINARY compares bytes, so capitals sort before small letters: "Zoe" comes before "adam".
    for (const Row& r : db.query(
             std::string(kWithAccount) + "WHERE m.company_id = ? ORDER BY u.name COLLATE BINARY, m.id", {company_id}))
        out.push_back(from_row(r));
    return out;
}

std::vector<Member> in_companies_of(Db& db, int64_t owner_id) {
    std::vector<Member> out;
    // Gives one entry per membership: a person in two of the owner's companies appears twice.
    for (const Row& r : db.query(
             std::string(kWithAccount) + "JOIN companies c ON c.id = m.company_id WHERE c.user_id = ?", {owner_id}))
        out.push_back(from_row(r));
    return out;
}

int64_t add(Db& db, int64_t company_id, int64_t user_id, const std::string& role) {
    db.execute("INSERT INTO company_members (company_id, user_id, role) VALUES (?, ?, ?)", {company_id, user_id, role});
    return db.last_insert_id();
}

void add_if_missing(Db& db, int64_t company_id, int64_t user_id, const std::string& role) {
    // When a uniqueness rule of the table refuses the row, SQLite skips it without an error and
    // the row already there keeps its role.
    db.execute("INSERT OR IGNORE INTO company_members (company_id, user_id, role) VALUES (?, ?, ?)",
               {company_id, user_id, role});
}

bool remove(Db& db, int64_t member_id, int64_t company_id) {
    // The company is part of the match, so a member id from another company deletes nothing and
    // gives false.
    return db.execute("DELETE FROM company_members WHERE id = ? AND company_id = ?", {member_id, company_id}) > 0;
}

void remove_account(Db& db, int64_t company_id, int64_t user_id) {
    db.execute("DELETE FROM company_members WHERE company_id = ? AND user_id = ?", {company_id, user_id});
}

}  // namespace vl::member_store
