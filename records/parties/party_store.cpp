// Tables written: customers, suppliers, consignees.
#include "records/parties/party_store.h"

#include <stdexcept>

#include "core/db/db.h"
#include "records/base/kept_rows.h"

namespace vl::party_store {

namespace {

// Table names come only from Kind, never from a request.
std::string columns() {
    // party_of reads each of these by name, so their order is free, but a name it reads must stay
    // in this list.
    return "id, company_id, name, email, phone, gst, country, state, city, address, legal_name, pin, state_code, "
           "created_at";
}

Party party_of(const Row& r) {
    Party p;
    p.id = r.i("id");
    p.company_id = r.i("company_id");
    p.name = r.s("name");
    p.email = r.s("email");
    p.phone = r.s("phone");
    p.gst = r.s("gst");
    p.country = r.s("country");
    p.state = r.s("state");
    p.city = r.s("city");
    p.address = r.s("address");
    p.legal_name = r.s("legal_name");
    p.pin = r.s("pin");
    p.state_code = r.s("state_code");
    p.created_at = r.s("created_at");
    return p;
}

std::vector<Party> parties_of(const std::vector<Row>& rows) {
    std::vector<Party> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(party_of(r));
    return out;
}

}  // namespace

// The name is spliced into SQL text because a table name cannot be a bound parameter, so it has to
// be one of these fixed literals.
const char* table_of(Kind kind) {
    switch (kind) {
        case Kind::Customer: return "customers";
        case Kind::Supplier: return "suppliers";
        case Kind::Consignee: return "consignees";
    }
    // Reached only by a value outside the three enumerators; it gives the function a result on
    // that path too.
    return "customers";
}

// Runs table_of backwards instead of keeping a second list of names, so the two directions cannot
// drift apart. A new kind has to be added to this loop as well. The match is exact: "Customers"
// gives nothing.
std::optional<Kind> kind_of(std::string_view table) {
    for (Kind k : {Kind::Customer, Kind::Supplier, Kind::Consignee})
        if (table == table_of(k)) return k;
    return std::nullopt;
}

std::vector<Party> list(Db& db, Kind kind, int64_t company_id) {
    // The id settles the order of parties with the same name; list_part sorts the same way, so its
    // pages line up with this list.
    return parties_of(db.query("SELECT " + columns() + " FROM " + table_of(kind) +
                                   " WHERE company_id = ? ORDER BY name, id",
                               {company_id}));
}

int64_t count(Db& db, Kind kind, int64_t company_id) {
    return db.scalar("SELECT COUNT(*) FROM " + std::string(table_of(kind)) + " WHERE company_id = ?", {company_id})
        .as_int();
}

std::vector<Party> list_part(Db& db, Kind kind, int64_t company_id, int64_t offset, int64_t limit) {
    // SQLite takes a negative LIMIT as no limit, so without this check a limit of -1 would read
    // the whole list.
    if (limit <= 0) return {};
    // LIMIT is bound before OFFSET, as in the SQL. A limit of 20 at offset 40 gives places 41 to
    // 60; a negative offset starts at the first party.
    return parties_of(db.query("SELECT " + columns() + " FROM " + table_of(kind) +
                                   " WHERE company_id = ? ORDER BY name, id LIMIT ? OFFSET ?",
                               {company_id, limit, offset < 0 ? 0 : offset}));
}

std::vector<Party> search_consignees(Db& db, int64_t company_id, std::string_view text) {
    if (text.empty()) return list(db, Kind::Consignee, company_id);
    std::string like = "%" + std::string(text) + "%";
    // The numbered ?2 lets one bound pattern serve all eight tests. The brackets matter: AND binds
    // tighter than OR, so without them a match on a later column would bring in other companies'
    // rows.
    return parties_of(db.query("SELECT " + columns() +
                                   " FROM consignees WHERE company_id = ?1 AND (name LIKE ?2 OR address LIKE ?2 OR "
                                   "country LIKE ?2 OR state LIKE ?2 OR city LIKE ?2 OR phone LIKE ?2 OR email LIKE "
                                   "?2 OR gst LIKE ?2) ORDER BY name, id",
                               {company_id, like}));
}

// An id that belongs to another company gives the same empty result as an id that does not exist.
std::optional<Party> find(Db& db, Kind kind, int64_t id, int64_t company_id) {
    auto row = db.query_one("SELECT " + columns() + " FROM " + table_of(kind) + " WHERE id = ? AND company_id = ?",
                            {id, company_id});
    if (!row) return std::nullopt;
    return party_of(*row);
}

// An edit passes its own id as except_id so that keeping its name does not count as a clash; the
// default 0 serves a supplier not stored yet.
bool supplier_name_taken(Db& db, int64_t company_id, std::string_view name, int64_t except_id) {
    return db
        .query_one("SELECT 1 FROM suppliers WHERE company_id = ? AND name = ? COLLATE NOCASE AND id != ? LIMIT 1",
                   {company_id, name, except_id})
        .has_value();
}

// The GST extras are not in the column list, so a new row has the table's defaults for them until
// set_extras or learn_extras runs. The id is the connection's last one, so it must be read before
// anything else is inserted.
int64_t insert(Db& db, Kind kind, int64_t company_id, const PartyFields& v) {
    db.execute(std::string("INSERT INTO ") + table_of(kind) +
                   " (company_id, name, email, phone, gst, country, state, city, address) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {company_id, v.name, v.email, v.phone, v.gst, v.country, v.state, v.city, v.address});
    return db.last_insert_id();
}

bool update(Db& db, Kind kind, int64_t id, int64_t company_id, const PartyFields& v) {
    // SQLite counts the rows matched, not the values changed, so saving a party with nothing
    // altered still gives true.
    return db.execute(std::string("UPDATE ") + table_of(kind) +
                          " SET name = ?, email = ?, phone = ?, gst = ?, country = ?, state = ?, city = ?, "
                          "address = ? WHERE id = ? AND company_id = ?",
                      {v.name, v.email, v.phone, v.gst, v.country, v.state, v.city, v.address, id, company_id}) > 0;
}

bool remove(Db& db, Kind kind, int64_t id, int64_t company_id) {
    return db.execute(std::string("DELETE FROM ") + table_of(kind) + " WHERE id = ? AND company_id = ?",
                      {id, company_id}) > 0;
}

// Empty extras are written as well, so a field cleared on the form is cleared in the row;
// learn_extras skips them instead. When no row matches, nothing is written and nothing is
// reported.
void set_extras(Db& db, Kind kind, int64_t id, int64_t company_id, const PartyExtras& x) {
    if (kind == Kind::Consignee) throw std::invalid_argument("party extras belong to customers or suppliers only");
    db.execute(std::string("UPDATE ") + table_of(kind) +
                   " SET legal_name = ?, pin = ?, state_code = ? WHERE id = ? AND company_id = ?",
               {x.legal_name, x.pin, x.state_code, id, company_id});
}

void learn_extras(Db& db, Kind kind, int64_t id, int64_t company_id, const PartyExtras& x) {
    if (kind == Kind::Supplier) throw std::invalid_argument("a bill teaches only its customer and consignee");
    // One statement per extra, each only when the bill has it: a bill that
    // leaves one out keeps what the party's form said.
    const std::pair<const char*, const std::string*> extras[] = {
        {"legal_name", &x.legal_name}, {"pin", &x.pin}, {"state_code", &x.state_code}};
    // Only the literal column names enter the SQL text; the values are bound. A bill with a pin
    // but no legal name or state code runs one UPDATE and leaves the other two columns alone.
    for (const auto& [column, value] : extras) {
        if (value->empty()) continue;
        db.execute(std::string("UPDATE ") + table_of(kind) + " SET " + column + " = ? WHERE id = ? AND company_id = ?",
                   {*value, id, company_id});
    }
}

void fill_missing_gstin(Db& db, int64_t customer_id, int64_t company_id, std::string_view gstin) {
    // The test for a missing GSTIN is part of the UPDATE, so no separate read is needed and a
    // GSTIN already stored is not overwritten.
    db.execute("UPDATE customers SET gst = ? WHERE id = ? AND company_id = ? AND (gst IS NULL OR TRIM(gst) = '')",
               {gstin, customer_id, company_id});
}

int64_t remove_imported_customers(Db& db, const std::vector<int64_t>& ids) {
    static const stored::KeptDocument customer{"customers", {}};
    return stored::remove_documents(db, customer, ids);
}

int64_t remove_imported_suppliers(Db& db, const std::vector<int64_t>& ids) {
    static const stored::KeptDocument supplier{"suppliers", {}};
    return stored::remove_documents(db, supplier, ids);
}

}  // namespace vl::party_store
