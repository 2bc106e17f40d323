// The data half of init_db: account names and addresses, owners, invoice
// party snapshots, suppliers of older purchase bills, payment terms and the
// number keys of older invoices and purchase entries.
#include <optional>
#include <set>
#include <stdexcept>

#include "core/db/db.h"
#include "core/numbering/numbering.h"
#include "core/schema/init_db_steps.h"

namespace vl::init_steps {

namespace {

// Only ASCII whitespace at the two ends goes, inner spaces stay, and a text of nothing but
// whitespace comes back empty. normalise_accounts relies on that to treat a blank user name like a
// missing one.
std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

// Folds A to Z only and leaves the bytes of other scripts alone. SQLite's NOCASE folds the same
// range, so the duplicate checks here agree with the unique indexes made in
// add_account_and_party_indexes.
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Expects a name already passed through trim and lower: "Ravi" fails on its capital, "ravi"
// passes. The length of 3 to 30 is counted in bytes.
bool valid_username(const std::string& name) {
    if (name.size() < 3 || name.size() > 30) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

}  // namespace

// Every address and name is checked before any is rewritten: rewriting one
// address to its lower-case form while another row still holds that exact text
// would fail on the table's own unique constraint instead of naming the problem.
void normalise_accounts(Db& db) {
    // A rewrite held back until its whole table has been read; an unset optional leaves that
    // column as stored.
    struct Write {
        Value id;
        std::optional<std::string> email, username;
    };
    // Shared by both passes, so a registration request cannot hold a user's name. The address sets
    // are separate: one address may stand in both tables.
    std::set<std::string> names;
    std::vector<Write> user_writes;
    {
        std::set<std::string> emails;
        for (auto& u : db.query("SELECT id, email, username FROM users ORDER BY id")) {
            const auto id = u.i("id");
            Write w{u["id"], {}, {}};
            const std::string stored_email = u.s("email");
            const std::string email = lower(trim(stored_email));
            if (!emails.insert(email).second)
                throw std::runtime_error(
                    "Existing e-mail addresses are not unique; resolve duplicates before starting.");
            if (email != stored_email || u["email"].is_null()) w.email = email;

            std::string name = lower(trim(u.s("username")));
            // Only an empty name is replaced. Any other keeps its stored spelling and is lowered
            // just for the comparison, so "Ravi" beside "ravi" stops the run although neither row
            // would be rewritten.
            if (name.empty()) {
                name = derive_username(email, "user" + std::to_string(id),
                                       [&](const std::string& n) { return names.count(n) > 0; });
                w.username = name;
            }
            if (!names.insert(name).second)
                throw std::runtime_error("Existing usernames are not unique; resolve duplicates before starting.");
            if (w.email || w.username) user_writes.push_back(std::move(w));
        }
    }
    for (auto& w : user_writes) {
        if (w.email) db.execute("UPDATE users SET email = ? WHERE id = ?", {*w.email, w.id});
        if (w.username) db.execute("UPDATE users SET username = ? WHERE id = ?", {*w.username, w.id});
    }

    std::vector<Write> reg_writes;
    std::set<std::string> emails;
    // Oldest request first: when two requests ask for the same valid name, the earlier keeps it
    // and the later gets a derived one. The user rows are already updated by now, so an error from
    // this pass needs the surrounding transaction to undo them.
    for (auto& r : db.query("SELECT id, email, username FROM registration_otp_challenges ORDER BY created_at, id")) {
        Write w{r["id"], {}, {}};
        const std::string stored_email = r.s("email");
        const std::string email = lower(trim(stored_email));
        if (!emails.insert(email).second)
            throw std::runtime_error("Existing account requests use the same e-mail address more than once.");
        if (email != stored_email || r["email"].is_null()) w.email = email;

        std::string name = lower(trim(r.s("username")));
        // Unlike a user's name, an unusable or taken one is replaced instead of stopping the run,
        // for example "ab", which is too short, or a name that a user already has.
        if (!valid_username(name) || names.count(name)) {
            name = derive_username(email, "account", [&](const std::string& n) { return names.count(n) > 0; });
            w.username = name;
        }
        names.insert(name);
        if (w.email || w.username) reg_writes.push_back(std::move(w));
    }
    for (auto& w : reg_writes) {
        if (w.email) db.execute("UPDATE registration_otp_challenges SET email = ? WHERE id = ?", {*w.email, w.id});
        if (w.username)
            db.execute("UPDATE registration_otp_challenges SET username = ? WHERE id = ?", {*w.username, w.id});
    }
}

void add_account_and_party_indexes(Db& db) {
    // Creating a unique index fails while duplicates exist, so normalise_accounts has to run
    // first. Requests with an empty user name are outside their index and may repeat. IF NOT
    // EXISTS goes by the index name alone: a changed definition under the same name would not
    // reach a file that already has it.
    db.exec_script(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_users_username ON users(username COLLATE NOCASE);"
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_users_email ON users(email COLLATE NOCASE);"
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_registration_username ON registration_otp_challenges"
        "(username COLLATE NOCASE) WHERE username <> '';"
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_registration_email ON registration_otp_challenges(email COLLATE NOCASE);"
        "CREATE INDEX IF NOT EXISTS idx_suppliers_company ON suppliers(company_id, name);"
        "CREATE INDEX IF NOT EXISTS idx_consignees_company ON consignees(company_id, name);"
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_suppliers_company_name ON suppliers(company_id, name COLLATE NOCASE);");
}

void adopt_ownerless_companies(Db& db) {
    // The user with the lowest id becomes the owner. Without any user MIN(id) is null, and the
    // EXISTS test then spares the companies a pointless rewrite.
    db.execute(
        "UPDATE companies SET user_id = (SELECT MIN(id) FROM users) "
        "WHERE user_id IS NULL AND EXISTS (SELECT 1 FROM users)");
}

// There is no WHERE clause: every invoice's bill-to block is overwritten from the customer as it
// stands now, along with ship_to_name and ship_to_same. Run it only when these columns have just
// been added, which add_columns reports in added_bill_to_name; later it would wipe out snapshots
// already kept.
void snapshot_invoice_parties(Db& db) {
    // The column name is pasted into the SQL, so pass literals only. A missing customer or a null
    // field gives ''.
    auto cust = [](const char* col) {
        return std::string("COALESCE((SELECT c.") + col + " FROM customers c WHERE c.id = invoices.customer_id), '')";
    };
    // A typed buyer_other replaces the customer's name only; address, GST number and the rest
    // still come from the customer. A blank consignee sets ship_to_same to 1, a filled one sets it
    // to 0 and becomes ship_to_name.
    db.execute(
        "UPDATE invoices SET "
        "bill_to_name = CASE WHEN trim(COALESCE(buyer_other, '')) <> '' THEN buyer_other ELSE " +
        cust("name") +
        " END, "
        "bill_to_address = " +
        cust("address") + ", bill_to_country = " + cust("country") + ", bill_to_state = " + cust("state") +
        ", bill_to_city = " + cust("city") + ", bill_to_email = " + cust("email") +
        ", bill_to_phone = " + cust("phone") + ", bill_to_gst = " + cust("gst") +
        ", ship_to_name = COALESCE(consignee, ''), "
        "ship_to_same = CASE WHEN trim(COALESCE(consignee, '')) = '' THEN 1 ELSE 0 END");
}

// Returns how many bills were linked. One pass of the loop settles every unlinked bill of a
// company and name: with bills "Mill Co", "mill co" and " MILL CO " the first pass links all
// three, and the other two are then skipped.
int64_t link_purchase_bill_suppliers(Db& db) {
    int64_t linked = 0;
    // Rows linked by an earlier iteration drop out of the re-check below.
    auto bills = db.query(
        "SELECT id FROM purchase_bills WHERE supplier_id IS NULL AND trim(COALESCE(supplier_name, '')) <> '' "
        "ORDER BY id");
    for (auto& b : bills) {
        auto bill = db.query_one(
            "SELECT company_id, trim(supplier_name) AS name, COALESCE(supplier_address, '') AS address, "
            "COALESCE(supplier_gst, '') AS gst, COALESCE(supplier_email, '') AS email "
            "FROM purchase_bills WHERE id = ? AND supplier_id IS NULL",
            {b["id"]});
        if (!bill) continue;
        const auto company = (*bill)["company_id"];
        const std::string name = bill->s("name");
        // The bill's name is trimmed and matched without regard to ASCII case, as in
        // idx_suppliers_company_name, so the insert below cannot clash with that index.
        Value supplier_id =
            db.scalar("SELECT id FROM suppliers WHERE company_id = ? AND name = ? COLLATE NOCASE ORDER BY id LIMIT 1",
                      {company, name});
        if (!supplier_id.is_null()) {
            // Fills gaps only, from the unlinked bill of that name with the lowest id; details the
            // supplier already has are kept.
            db.execute(
                "UPDATE suppliers SET "
                "address = CASE WHEN COALESCE(address, '') = '' THEN ? ELSE address END, "
                "gst = CASE WHEN COALESCE(gst, '') = '' THEN ? ELSE gst END, "
                "email = CASE WHEN COALESCE(email, '') = '' THEN ? ELSE email END WHERE id = ?",
                {bill->s("address"), bill->s("gst"), bill->s("email"), supplier_id});
        } else {
            db.execute("INSERT INTO suppliers (company_id, name, address, gst, email) VALUES (?, ?, ?, ?, ?)",
                       {company, name, bill->s("address"), bill->s("gst"), bill->s("email")});
            supplier_id = Value(static_cast<long long>(db.last_insert_id()));
        }
        // Each linked bill's empty party block takes that bill's own typed
        // supplier details, never those of the first bill of the name.
        linked += db.execute(
            "UPDATE purchase_bills SET supplier_id = ?, "
            "bill_to_address = CASE WHEN COALESCE(bill_to_address, '') = '' THEN COALESCE(supplier_address, '') "
            "ELSE bill_to_address END, "
            "bill_to_gst = CASE WHEN COALESCE(bill_to_gst, '') = '' THEN COALESCE(supplier_gst, '') "
            "ELSE bill_to_gst END "
            "WHERE company_id = ? AND supplier_id IS NULL AND trim(supplier_name) = ? COLLATE NOCASE",
            {supplier_id, company, name});
    }
    return linked;
}

void default_payment_terms(Db& db) {
    // 'D.A' itself does not match, so a repeated run finds nothing left to change, and any other
    // typed terms stay.
    db.execute(
        "UPDATE invoices SET payment_terms = 'D.A' "
        "WHERE payment_terms IS NULL OR trim(payment_terms) = '' OR trim(payment_terms) = 'D.A.'");
    // Blank terms are filled only on bills imported as 'excel-invoice'; other sales bills may stay
    // blank, while the 'D.A.' spelling is changed on all of them.
    db.execute(
        "UPDATE sales_bills SET payment_terms = 'D.A' "
        "WHERE (import_source = 'excel-invoice' AND trim(COALESCE(payment_terms, '')) = '') "
        "OR trim(payment_terms) = 'D.A.'");
}

// Needs the number_key columns, so add_number_keys adds them first, with partial indexes over the
// rows still null. Only those rows are visited; setting a key back to null has it worked out again
// at the next run.
void fill_number_keys(Db& db) {
    struct Numbered {
        const char* table;
        const char* column;
    };
    // Table and column names cannot be bound as parameters, so they are joined into the statement
    // from these fixed literals; the key and the id are bound.
    for (const Numbered t : {Numbered{"invoices", "invoice_no"}, Numbered{"purchase_entries", "entry_no"}}) {
        auto rows = db.query(std::string("SELECT id, ") + t.column + " AS n FROM " + t.table +
                             " WHERE number_key IS NULL");
        for (const auto& r : rows)
            db.execute(std::string("UPDATE ") + t.table + " SET number_key = ? WHERE id = ?",
                       {bill_numbers::normalise(r.s("n")), r.i("id")});
    }
}

}  // namespace vl::init_steps
