/*
 * Runs the company queries and writes as single SQL statements on the caller's connection, with
 * values bound as parameters. Rows that are read pass through from_row. Reads, updates and deletes
 * limited to an owner carry the ownership test in their WHERE clause, so nothing can change
 * between the check and the action. The login, password and last-opened writes go by company id
 * alone, so their callers settle beforehand whose company it is.
 */
#include "core/company/company_store.h"

#include "core/db/db.h"

namespace vl::company_store {

namespace {

// Once init_db has run every column below exists, so a missing one is a bug
// (Row throws std::out_of_range).
Company from_row(const Row& r) {
    // Two columns change name on the way: user_id becomes owner_id and company_name becomes name.
    // A query that feeds this must select every column read here, as `*` does.
    Company c;
    c.id = r.i("id");
    c.owner_id = r.i("user_id");
    c.name = r.s("company_name");
    c.mailing_name = r.s("mailing_name");
    c.owner_name = r.s("owner_name");
    c.email = r.s("email");
    c.phone = r.s("phone");
    c.address = r.s("address");
    c.gst = r.s("gst");
    c.gst_state = r.s("gst_state");
    c.pan = r.s("pan");
    c.fy_start = r.s("fy_start");
    c.books_from = r.s("books_from");
    c.access_login = r.s("access_login");
    c.access_password_hash = r.s("access_password_hash");
    c.last_opened_at = r.s("last_opened_at");
    return c;
}

}  // namespace

std::vector<Listed> list_for_user(Db& db, int64_t user_id) {
    // NOCASE folds the ASCII letters only, as the list wants.
    std::vector<Listed> out;
    // EXISTS instead of a join keeps a company to one row even when its owner also has a member
    // row. For user 5, a company with user_id 5 gets owned = 1; one reached only through
    // membership gets 0.
    for (const Row& r :
         db.query("SELECT c.*, CASE WHEN c.user_id = ? THEN 1 ELSE 0 END AS owned FROM companies c "
                  "WHERE c.user_id = ? OR EXISTS (SELECT 1 FROM company_members m WHERE m.company_id = c.id AND "
                  "m.user_id = ?) ORDER BY c.company_name COLLATE NOCASE, c.id",
                  {user_id, user_id, user_id}))
        out.push_back({from_row(r), r.i("owned") == 1});
    return out;
}

std::vector<Company> owned_by(Db& db, int64_t owner_id) {
    std::vector<Company> out;
    for (const Row& r :
         db.query("SELECT * FROM companies WHERE user_id = ? ORDER BY company_name COLLATE NOCASE, id", {owner_id}))
        out.push_back(from_row(r));
    return out;
}

std::optional<Company> find_owned(Db& db, int64_t id, int64_t owner_id) {
    auto r = db.query_one("SELECT * FROM companies WHERE id = ? AND user_id = ?", {id, owner_id});
    if (!r) return std::nullopt;
    return from_row(*r);
}

int64_t create(Db& db, const NewCompany& c) {
    db.execute(
        "INSERT INTO companies (user_id, company_name, owner_name, email, setup_wizard) VALUES (?, ?, ?, ?, 'pending')",
        {c.owner_id, c.name, c.owner_name, c.email});
    // Read straight after the insert: another insert on this connection would change the id.
    return db.last_insert_id();
}

bool update_details(Db& db, int64_t id, int64_t owner_id, const Details& d) {
    // Values bind by position: the eleven details first, then id and owner_id for the WHERE.
    // SQLite counts a matched row even when its values stay the same, so saving unchanged details
    // still gives true.
    return db.execute(
               "UPDATE companies SET company_name = ?, mailing_name = ?, owner_name = ?, email = ?, phone = ?, "
               "address = ?, gst = ?, gst_state = ?, pan = ?, fy_start = ?, books_from = ? WHERE id = ? AND "
               "user_id = ?",
               {d.name, d.mailing_name, d.owner_name, d.email, d.phone, d.address, d.gst, d.gst_state, d.pan,
                d.fy_start, d.books_from, id, owner_id}) > 0;
}

void set_password(Db& db, int64_t id, const std::string& login, const std::string& password_hash) {
    db.execute("UPDATE companies SET access_login = ?, access_password_hash = ? WHERE id = ?",
               {login, password_hash, id});
}

void set_login(Db& db, int64_t id, const std::string& login) {
    db.execute("UPDATE companies SET access_login = ? WHERE id = ?", {login, id});
}

void clear_password(Db& db, int64_t id) {
    db.execute("UPDATE companies SET access_login = '', access_password_hash = '' WHERE id = ?", {id});
}

void set_last_opened(Db& db, int64_t id, const std::string& stamp) {
    db.execute("UPDATE companies SET last_opened_at = ? WHERE id = ?", {stamp, id});
}

bool remove(Db& db, int64_t id, int64_t owner_id) {
    return db.execute("DELETE FROM companies WHERE id = ? AND user_id = ?", {id, owner_id}) > 0;
}

}  // namespace vl::company_store
