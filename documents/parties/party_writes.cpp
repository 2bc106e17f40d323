#include "documents/parties/party_writes.h"

#include "accounting/chart/chart.h"

namespace vl::parties {

namespace {

using party_store::Kind;

// Every write of a customer or supplier from here ends with its ledger
// following it, so the books never name a party that is gone or renamed.
void follow(Db& db, Kind kind, int64_t company_id, int64_t id) {
    if (kind == Kind::Consignee) return;
    accounting::follow_party(db, company_id,
                             kind == Kind::Customer ? accounting::PartyKind::customer : accounting::PartyKind::supplier,
                             id);
}

}  // namespace

int64_t add_party(Db& db, Kind kind, int64_t company_id, const PartyValues& values) {
    const int64_t id = party_store::insert(db, kind, company_id, values);
    follow(db, kind, company_id, id);
    return id;
}

bool change_party(Db& db, Kind kind, int64_t id, int64_t company_id, const PartyValues& values) {
    const bool changed = party_store::update(db, kind, id, company_id, values);
    if (changed) follow(db, kind, company_id, id);
    return changed;
}

bool delete_party(Db& db, Kind kind, int64_t id, int64_t company_id) {
    const bool gone = party_store::remove(db, kind, id, company_id);
    // The ledger stays until the books are built again, which drop it once
    // nothing posts to it: an undo of the delete finds the party's ledger,
    // name and all, where it was.
    if (gone && kind != Kind::Consignee) accounting::mark_dirty(db, company_id);
    return gone;
}

}  // namespace vl::parties
