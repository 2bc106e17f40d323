#include "documents/parties/party_store.h"

#include "accounting/chart/chart.h"
#include "core/db/db.h"

namespace vl::party_store {

namespace {

// Table names come only from Kind, never from a request.
std::string columns() {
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

const char* table_of(Kind kind) {
    switch (kind) {
        case Kind::Customer: return "customers";
        case Kind::Supplier: return "suppliers";
        case Kind::Consignee: return "consignees";
    }
    return "customers";
}

std::vector<Party> list(Db& db, Kind kind, int64_t company_id) {
    return parties_of(db.query("SELECT " + columns() + " FROM " + table_of(kind) +
                                   " WHERE company_id = ? ORDER BY name, id",
                               {company_id}));
}

int64_t count(Db& db, Kind kind, int64_t company_id) {
    return db.scalar("SELECT COUNT(*) FROM " + std::string(table_of(kind)) + " WHERE company_id = ?", {company_id})
        .as_int();
}

std::vector<Party> list_part(Db& db, Kind kind, int64_t company_id, int64_t offset, int64_t limit) {
    if (limit <= 0) return {};
    return parties_of(db.query("SELECT " + columns() + " FROM " + table_of(kind) +
                                   " WHERE company_id = ? ORDER BY name, id LIMIT ? OFFSET ?",
                               {company_id, limit, offset < 0 ? 0 : offset}));
}

std::vector<Party> search_consignees(Db& db, int64_t company_id, std::string_view text) {
    if (text.empty()) return list(db, Kind::Consignee, company_id);
    std::string like = "%" + std::string(text) + "%";
    return parties_of(db.query("SELECT " + columns() +
                                   " FROM consignees WHERE company_id = ?1 AND (name LIKE ?2 OR address LIKE ?2 OR "
                                   "country LIKE ?2 OR state LIKE ?2 OR city LIKE ?2 OR phone LIKE ?2 OR email LIKE "
                                   "?2 OR gst LIKE ?2) ORDER BY name, id",
                               {company_id, like}));
}

std::optional<Party> find(Db& db, Kind kind, int64_t id, int64_t company_id) {
    auto row = db.query_one("SELECT " + columns() + " FROM " + table_of(kind) + " WHERE id = ? AND company_id = ?",
                            {id, company_id});
    if (!row) return std::nullopt;
    return party_of(*row);
}

bool supplier_name_taken(Db& db, int64_t company_id, std::string_view name, int64_t except_id) {
    return db
        .query_one("SELECT 1 FROM suppliers WHERE company_id = ? AND name = ? COLLATE NOCASE AND id != ? LIMIT 1",
                   {company_id, name, except_id})
        .has_value();
}

namespace {

// Every write of a customer or supplier ends here: its ledger follows it in
// the same transaction.
void follow(Db& db, Kind kind, int64_t company_id, int64_t id) {
    if (kind == Kind::Consignee) return;
    accounting::follow_party(db, company_id,
                             kind == Kind::Customer ? accounting::PartyKind::customer : accounting::PartyKind::supplier,
                             id);
}

}  // namespace

int64_t insert(Db& db, Kind kind, int64_t company_id, const parties::PartyValues& v) {
    db.execute(std::string("INSERT INTO ") + table_of(kind) +
                   " (company_id, name, email, phone, gst, country, state, city, address) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {company_id, v.name, v.email, v.phone, v.gst, v.country, v.state, v.city, v.address});
    const int64_t id = db.last_insert_id();
    follow(db, kind, company_id, id);
    return id;
}

bool update(Db& db, Kind kind, int64_t id, int64_t company_id, const parties::PartyValues& v) {
    const bool changed =
        db.execute(std::string("UPDATE ") + table_of(kind) +
                       " SET name = ?, email = ?, phone = ?, gst = ?, country = ?, state = ?, city = ?, "
                       "address = ? WHERE id = ? AND company_id = ?",
                   {v.name, v.email, v.phone, v.gst, v.country, v.state, v.city, v.address, id, company_id}) > 0;
    if (changed) follow(db, kind, company_id, id);
    return changed;
}

bool remove(Db& db, Kind kind, int64_t id, int64_t company_id) {
    const bool gone = db.execute(std::string("DELETE FROM ") + table_of(kind) + " WHERE id = ? AND company_id = ?",
                                 {id, company_id}) > 0;
    if (gone) follow(db, kind, company_id, id);
    return gone;
}

}  // namespace vl::party_store
