// The party store on a billing.db made by init_db: a party comes back as it
// was stored, an edit keeps the GST extras, what a bill teaches fills only the
// extras it has, a GSTIN is given only to a customer without one, and an
// import's undo deletes just the listed parties. Every write stays in its
// company.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/db/db.h"
#include "records/parties/party_store.h"
#include "tests/documents/stock/stock_fixture.h"

namespace vl {
namespace {

using party_store::Kind;

// Fixture for parties on the stock database, used here for its db, its company and add_company().
class PartyStore : public test::StockDb {
protected:
    // Every party gets the same details apart from its name, including a GSTIN, so a test that
    // needs a customer without one must blank it afterwards. A cid of 0 stands for the fixture's
    // own company. The insert is committed before the id is returned.
    int64_t add(Kind kind, const std::string& name, int64_t cid = 0) {
        records::PartyFields f;
        f.name = name;
        f.email = "orders@example.in";
        f.phone = "+91 44 2345 6789";
        f.gst = "33AAACR5055K1ZK";
        f.country = "India";
        f.state = "Tamil Nadu";
        f.city = "Chennai";
        f.address = "12 Anna Salai";
        Transaction tx(*db, Transaction::Immediate);
        const int64_t id = party_store::insert(*db, kind, cid ? cid : company, f);
        tx.commit();
        return id;
    }
};

// Runs the same round trip for all three kinds, since each has its own table. Consignees skip the
// extras steps because set_extras rejects that kind.
TEST_F(PartyStore, APartyComesBackAsStoredAndAnEditKeepsItsExtras) {
    for (Kind kind : {Kind::Customer, Kind::Supplier, Kind::Consignee}) {
        SCOPED_TRACE(party_store::table_of(kind));
        const int64_t id = add(kind, "Chennai Silks");
        EXPECT_EQ(party_store::kind_of(party_store::table_of(kind)), kind);
        auto p = party_store::find(*db, kind, id, company);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->company_id, company);
        // The cast narrows the comparison to the fields that add() supplied, leaving out the id,
        // company, creation time and extras that the full record also carries.
        EXPECT_EQ(static_cast<const records::PartyFields&>(*p),
                  (records::PartyFields{"Chennai Silks", "orders@example.in", "+91 44 2345 6789", "33AAACR5055K1ZK",
                                        "India", "Tamil Nadu", "Chennai", "12 Anna Salai"}));
        EXPECT_FALSE(p->created_at.empty());

        Transaction tx(*db, Transaction::Immediate);
        if (kind != Kind::Consignee) party_store::set_extras(*db, kind, id, company, {"Chennai Silks Pvt Ltd", "600018", "33"});
        // Copying into PartyFields drops the extras, so the update has no values for them. They
        // survive only if the update leaves those columns alone, which the PartyExtras comparison
        // below checks.
        records::PartyFields changed = *p;
        changed.city = "Madurai";
        EXPECT_TRUE(party_store::update(*db, kind, id, company, changed));
        // The id is real but the company is not its own, so nothing is updated and the result is
        // false.
        EXPECT_FALSE(party_store::update(*db, kind, id, company + 1, changed));
        tx.commit();
        p = party_store::find(*db, kind, id, company);
        EXPECT_EQ(p->city, "Madurai");
        if (kind != Kind::Consignee)
            EXPECT_EQ((records::PartyExtras{p->legal_name, p->pin, p->state_code}),
                      (records::PartyExtras{"Chennai Silks Pvt Ltd", "600018", "33"}));
        EXPECT_FALSE(party_store::find(*db, kind, id, company + 1));
    }
    EXPECT_FALSE(party_store::kind_of("products"));
    // With a transaction open, the kind is what gets these calls refused. The two differ:
    // set_extras accepts suppliers, as the loop above shows, but learn_extras turns them away.
    Transaction tx(*db, Transaction::Immediate);
    EXPECT_THROW(party_store::set_extras(*db, Kind::Consignee, 1, company, {}), std::invalid_argument);
    EXPECT_THROW(party_store::learn_extras(*db, Kind::Supplier, 1, company, {}), std::invalid_argument);
}

TEST_F(PartyStore, WhatABillTeachesFillsOnlyWhatItHas) {
    const int64_t customer = add(Kind::Customer, "Meena Stores");
    const int64_t other = add_company("Ravi Dyeing");
    {
        Transaction tx(*db, Transaction::Immediate);
        party_store::set_extras(*db, Kind::Customer, customer, company, {"Meena Stores LLP", "600001", "33"});
        // An empty string means the bill said nothing about that field. Only the PIN changes, from
        // 600001 to 641601, while the legal name and state code stay as set.
        party_store::learn_extras(*db, Kind::Customer, customer, company, {"", "641601", ""});
        // Right customer, wrong company: the name must not reach the row, and the call does not
        // throw.
        party_store::learn_extras(*db, Kind::Customer, customer, other, {"Someone Else", "", ""});
        tx.commit();
    }
    auto p = party_store::find(*db, Kind::Customer, customer, company);
    EXPECT_EQ((records::PartyExtras{p->legal_name, p->pin, p->state_code}),
              (records::PartyExtras{"Meena Stores LLP", "641601", "33"}));

    // A GSTIN goes only to a customer that has none (blanks count as none).
    const int64_t blank = add(Kind::Customer, "Blank GSTIN");
    {
        Transaction tx(*db, Transaction::Immediate);
        // Set through SQL because add() always stores a GSTIN. Two spaces rather than an empty
        // string show that whitespace alone counts as having none.
        db->execute("UPDATE customers SET gst = '  ' WHERE id = ?", {blank});
        party_store::fill_missing_gstin(*db, blank, company, "33ABCDE1234F1Z5");
        // This customer already has a GSTIN, so the call must leave it as it is.
        party_store::fill_missing_gstin(*db, customer, company, "33ABCDE1234F1Z5");
        tx.commit();
    }
    EXPECT_EQ(party_store::find(*db, Kind::Customer, blank, company)->gst, "33ABCDE1234F1Z5");
    EXPECT_EQ(party_store::find(*db, Kind::Customer, customer, company)->gst, "33AAACR5055K1ZK");
}

// The removals return how many rows they deleted. Customers and suppliers have separate calls
// because an id is only meaningful within its own table.
TEST_F(PartyStore, AnImportsUndoDeletesOnlyTheListedParties) {
    const int64_t a = add(Kind::Customer, "A"), b = add(Kind::Customer, "B");
    const int64_t s = add(Kind::Supplier, "S"), t = add(Kind::Supplier, "T");
    Transaction tx(*db, Transaction::Immediate);
    // The second id matches no customer, so it is passed over and the count is 1, not 2.
    EXPECT_EQ(party_store::remove_imported_customers(*db, {a, s + 1000}), 1);
    EXPECT_EQ(party_store::remove_imported_suppliers(*db, {t}), 1);
    // An empty list must delete nothing; B is still there for the next removal to find.
    EXPECT_EQ(party_store::remove_imported_customers(*db, {}), 0);
    EXPECT_TRUE(party_store::remove(*db, Kind::Customer, b, company));
    EXPECT_FALSE(party_store::remove(*db, Kind::Customer, b, company));
    tx.commit();
    // A went through the import undo and B through the ordinary remove, so no customers are left.
    // Of the suppliers only T was listed, which leaves S.
    EXPECT_EQ(party_store::count(*db, Kind::Customer, company), 0);
    auto left = party_store::list(*db, Kind::Supplier, company);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, s);
}

TEST_F(PartyStore, WritesNeedTheCallersTransaction) {
    // Skips add(), which would open a transaction. The count afterwards confirms that the refused
    // insert left no row.
    EXPECT_THROW(party_store::insert(*db, Kind::Customer, company, {}), std::logic_error);
    EXPECT_EQ(party_store::count(*db, Kind::Customer, company), 0);
}

}  // namespace
}  // namespace vl
