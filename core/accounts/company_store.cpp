/*
 * Reads and writes company rows, with access decided inside the SQL where it is decided at all.
 * Lists and row_open_to accept the owner or a member, while update_details, save_settings and
 * remove match the owner and tell from the count of changed rows whether they hit. The other
 * setters and row_by_id go by the id alone, so their caller must have settled access before.
 * Queries that return a Company share one mapper, from_row.
 */
#include "core/accounts/company_store.h"

#include "core/db/db.h"

namespace vl::company_store {

namespace {

// Once init_db has run every column below exists, so a missing one is a bug
// (Row throws std::out_of_range).
Company from_row(const Row& r) {
    // Needs a query that selects whole rows: one that names fewer columns would throw here
    // although the table has them.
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
    // Membership is tested with EXISTS and not joined, so a company appears once even when its
    // owner is also listed as a member. The computed owned column then says which of the two let
    // it in, with ownership winning.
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

std::optional<Row> row_open_to(Db& db, int64_t company_id, int64_t user_id) {
    // The subquery has to write companies.id in full, because company_members has an id of its own
    // and a bare id would mean that one.
    return db.query_one(
        "SELECT * FROM companies WHERE id = ? AND (user_id = ? OR EXISTS ("
        "SELECT 1 FROM company_members m WHERE m.company_id = companies.id AND m.user_id = ?))",
        {company_id, user_id, user_id});
}

std::optional<Row> row_by_id(Db& db, int64_t id) { return db.query_one("SELECT * FROM companies WHERE id = ?", {id}); }

std::vector<Named> names_for_user(Db& db, int64_t user_id) {
    std::vector<Named> out;
    // The order differs from list_for_user on purpose of the collation: with BINARY "Zenith" comes
    // before "apex", with NOCASE after it.
    for (const Row& r : db.query(
             "SELECT id, company_name FROM companies WHERE user_id = ? OR id IN ("
             "SELECT company_id FROM company_members WHERE user_id = ?) ORDER BY company_name COLLATE BINARY, id",
             {user_id, user_id}))
        out.push_back({r.i("id"), r.s("company_name")});
    return out;
}

int64_t create(Db& db, const NewCompany& c) {
    // The state stays 'pending' until set_setup_state changes it. Columns not named here take the
    // table's defaults.
    db.execute(
        "INSERT INTO companies (user_id, company_name, owner_name, email, setup_wizard) VALUES (?, ?, ?, ?, 'pending')",
        {c.owner_id, c.name, c.owner_name, c.email});
    return db.last_insert_id();
}

bool update_details(Db& db, int64_t id, int64_t owner_id, const Details& d) {
    // SQLite counts a matched row as changed even when the new values equal the old ones, so
    // saving unaltered details still returns true.
    return db.execute(
               "UPDATE companies SET company_name = ?, mailing_name = ?, owner_name = ?, email = ?, phone = ?, "
               "address = ?, gst = ?, gst_state = ?, pan = ?, fy_start = ?, books_from = ? WHERE id = ? AND "
               "user_id = ?",
               {d.name, d.mailing_name, d.owner_name, d.email, d.phone, d.address, d.gst, d.gst_state, d.pan,
                d.fy_start, d.books_from, id, owner_id}) > 0;
}

void set_password(Db& db, int64_t id, const std::string& login, const std::string& password_hash) {
    // The hash is stored as it comes, so the caller must have hashed the password already.
    db.execute("UPDATE companies SET access_login = ?, access_password_hash = ? WHERE id = ?",
               {login, password_hash, id});
}

void set_login(Db& db, int64_t id, const std::string& login) {
    db.execute("UPDATE companies SET access_login = ? WHERE id = ?", {login, id});
}

void clear_password(Db& db, int64_t id) {
    // Both columns are emptied together; set_login with an empty login would leave the password
    // hash in force.
    db.execute("UPDATE companies SET access_login = '', access_password_hash = '' WHERE id = ?", {id});
}

void set_last_opened(Db& db, int64_t id, const std::string& stamp) {
    db.execute("UPDATE companies SET last_opened_at = ? WHERE id = ?", {stamp, id});
}

bool remove(Db& db, int64_t id, int64_t owner_id) {
    return db.execute("DELETE FROM companies WHERE id = ? AND user_id = ?", {id, owner_id}) > 0;
}

bool save_settings(Db& db, int64_t id, int64_t owner_id, const Settings& s) {
    // Values bind by position, so a new column needs its value at the same place in the list; two
    // swapped strings would be stored without any error. Every field is overwritten, the file
    // names too: to keep a logo, signature or seal the caller must pass its present name, since an
    // empty one clears it.
    return db.execute(
               "UPDATE companies SET company_name = ?, owner_name = ?, address = ?, location = ?, phone = ?, "
               "email = ?, gst = ?, gst_state = ?, logo_filename = ?, pan = ?, bank_name = ?, bank_account_name = ?, "
               "bank_account_no = ?, bank_ifsc_swift = ?, bank_branch = ?, theme = ?, invoice_prefix = ?, "
               "reminders_on = ?, export_short_name = ?, domestic_short_name = ?, purchase_short_name = ?, "
               "signature_filename = ?, seal_filename = ?, slogan = ?, invoice_comments = ? "
               "WHERE id = ? AND user_id = ?",
               {s.name,
                s.owner_name,
                s.address,
                s.location,
                s.phone,
                s.email,
                s.gst,
                s.gst_state,
                s.logo_filename,
                s.pan,
                s.bank_name,
                s.bank_account_name,
                s.bank_account_no,
                s.bank_ifsc_swift,
                s.bank_branch,
                s.theme,
                s.invoice_prefix,
                s.reminders_on ? 1 : 0,
                s.export_short_name,
                s.domestic_short_name,
                s.purchase_short_name,
                s.signature_filename,
                s.seal_filename,
                s.slogan,
                s.invoice_comments,
                id,
                owner_id}) > 0;
}

void set_default_payment_terms(Db& db, int64_t id, const std::string& terms) {
    db.execute("UPDATE companies SET default_payment_terms = ? WHERE id = ?", {terms, id});
}

void set_watermark(Db& db, int64_t id, const std::string& text, bool on) {
    // Text and switch are written together, so turning the watermark off while keeping its text
    // means passing that text again.
    db.execute("UPDATE companies SET watermark_text = ?, watermark_on = ? WHERE id = ?", {text, on ? 1 : 0, id});
}

void set_signature(Db& db, int64_t id, const SignatureSettings& s) {
    // The statement grows with the fields that were given, and params must grow in step. With only
    // a thumbprint it sets dsc_on, dsc_auto, dsc_source and dsc_thumbprint, and binds five values,
    // the id last.
    std::string sql = "UPDATE companies SET dsc_on = ?, dsc_auto = ?, dsc_source = ?";
    Params params{int64_t(s.on), int64_t(s.automatic), s.source};
    // What counts is whether the optional holds a value, not whether the text is empty: an empty
    // string clears the column, nullopt leaves it alone.
    if (s.thumbprint) {
        sql += ", dsc_thumbprint = ?";
        params.emplace_back(*s.thumbprint);
    }
    if (s.pfx_file) {
        sql += ", dsc_pfx_file = ?";
        params.emplace_back(*s.pfx_file);
    }
    if (s.pfx_secret) {
        sql += ", dsc_pfx_secret = ?";
        params.emplace_back(*s.pfx_secret);
    }
    sql += " WHERE id = ?";
    // Added after the optional values because its placeholder stands last in the text.
    params.emplace_back(id);
    db.execute(sql, params);
}

void use_test_certificate(Db& db, int64_t id, const std::string& pfx_file, const std::string& pfx_secret) {
    // dsc_auto and dsc_thumbprint are not touched, so a store certificate chosen earlier stays
    // recorded.
    db.execute("UPDATE companies SET dsc_source = 'test', dsc_on = 1, dsc_pfx_file = ?, dsc_pfx_secret = ? "
               "WHERE id = ?",
               {pfx_file, pfx_secret, id});
}

void set_custom_branding(Db& db, int64_t id, bool on) {
    db.execute("UPDATE companies SET custom_branding = ? WHERE id = ?", {on ? 1 : 0, id});
}

void set_challan_terms(Db& db, int64_t id, const std::string& terms) {
    db.execute("UPDATE companies SET challan_terms = ? WHERE id = ?", {terms, id});
}

void reset_look(Db& db, int64_t id) {
    // The defaults are spelled out here and not taken from the table, so a changed default has to
    // be changed here too. The watermark is switched on but has no text, and the logo, signature
    // and seal files stay.
    db.execute(
        "UPDATE companies SET theme = 'indigo', slogan = '', watermark_text = '', watermark_on = 1, "
        "custom_branding = 0 WHERE id = ?",
        {id});
}

void reset_billing(Db& db, int64_t id) {
    // Payment terms, invoice prefix and short names are not part of this reset.
    db.execute("UPDATE companies SET invoice_comments = '', challan_terms = '', reminders_on = 1 WHERE id = ?", {id});
}

void set_gst_seller(Db& db, int64_t id, const GstSeller& seller) {
    // Unlike fill_setup_seller_place this replaces a stored value. An empty field is skipped, so
    // nothing can be cleared this way, but a field of spaces alone is not empty and is stored. Up
    // to three statements run, and the caller's transaction is what makes them one change.
    if (!seller.legal_name.empty())
        db.execute("UPDATE companies SET gst_legal_name = ? WHERE id = ?", {seller.legal_name, id});
    if (!seller.pin.empty()) db.execute("UPDATE companies SET gst_pin = ? WHERE id = ?", {seller.pin, id});
    if (!seller.city.empty()) db.execute("UPDATE companies SET gst_city = ? WHERE id = ?", {seller.city, id});
}

}  // namespace vl::company_store
