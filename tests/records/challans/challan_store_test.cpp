// The challan store on a billing.db made by init_db: a draft comes back as it
// was written (amounts exactly, lines in order), every function keeps to its
// company, writes need the caller's transaction, the list adds the stored
// values exactly, and a stored value that cannot be an amount is refused.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/db/db.h"
#include "records/base/stored.h"
#include "records/challans/challan_store.h"
#include "tests/documents/stock/stock_fixture.h"

namespace vl {
namespace {

using records::Challan;
using records::ChallanLine;

// Writes challans through challan_store and reads them back with find and list, on the database,
// company and add_company helper that StockDb supplies. The static helpers build a two-line draft
// with known figures, and create() stores it in a transaction of its own. Tests then change rows
// in further transaction blocks and read after the commit, so the checks see what was stored. Two
// tests go round the store with SQL, one to count leftover lines and one to plant a bad value.
class ChallanStore : public test::StockDb {
protected:
    // The value is taken as text so that the Decimal is the exact figure: "0.1" stays 0.1, where a
    // double would carry a binary tail. Quantity and GST rate are plain doubles.
    static ChallanLine line(const std::string& description, double qty, const char* value, double gst) {
        ChallanLine l;
        l.description = description;
        l.hsn_code = "5205";
        l.unit = "kg";
        l.quantity = qty;
        l.approx_value = Decimal::from_text(value);
        l.gst_rate = gst;
        return l;
    }
    static Challan draft(const std::string& no) {
        Challan c;
        c.challan_no = no;
        c.challan_date = "2026-06-10";
        c.reason = "Job work";
        c.consignor = {"Asha Textiles", "33ABCDE1234F1Z5", "12 Anna Salai", "Tamil Nadu", "600002"};
        c.consignee = {"Ravi Dyeing", "33AAACR5555B1Z2", "7 Canal Street", "Tamil Nadu", "641601"};
        c.transporter = "KPN";
        c.vehicle_no = "TN39AB1234";
        c.transport_mode = "Rail";
        c.lr_no = "LR-9";
        c.remarks = "Handle with care";
        // The list test depends on these figures: the quantities add to 3 + 2.5 = 5.5 and the
        // values to 0.1 + 0.2 = 0.3.
        c.lines = {line("Cotton yarn", 3, "0.1", 5), line("Dyed yarn", 2.5, "0.2", 12)};
        return c;
    }
    // An in_company of 0 stands for the fixture's own company. The id is returned only after the
    // commit, so callers can read the challan at once.
    int64_t create(const Challan& c, int64_t in_company = 0) {
        Transaction tx(*db, Transaction::Immediate);
        const int64_t id = challan_store::create(*db, in_company ? in_company : company, c);
        tx.commit();
        return id;
    }
};

TEST_F(ChallanStore, ADraftComesBackAsWritten) {
    Challan d = draft("DC/1/26-27");
    d.created_by = 7;
    const int64_t id = create(d);
    auto c = challan_store::find(*db, company, id);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->company_id, company);
    EXPECT_EQ(c->challan_no, "DC/1/26-27");
    EXPECT_EQ(c->reason, "Job work");
    EXPECT_EQ(c->consignee.name, "Ravi Dyeing");
    EXPECT_EQ(c->consignee.pin, "641601");
    EXPECT_EQ(c->consignor.gstin, "33ABCDE1234F1Z5");
    EXPECT_EQ(c->transport_mode, "Rail");
    EXPECT_EQ(c->lr_no, "LR-9");
    // draft() never sets a status, so this is the one a new challan starts with.
    EXPECT_EQ(c->status, "Open");
    EXPECT_EQ(c->created_by, 7);
    EXPECT_FALSE(c->customer_id);
    EXPECT_FALSE(c->billed_with_invoice());
    ASSERT_EQ(c->lines.size(), 2u);
    EXPECT_EQ(c->lines[0].description, "Cotton yarn");
    EXPECT_EQ(c->lines[0].approx_value, Decimal::from_text("0.1"));
    EXPECT_EQ(c->lines[1].quantity, 2.5);
    EXPECT_EQ(c->lines[1].gst_rate, 12);
    EXPECT_FALSE(c->lines[1].has_stored_amounts());
    // Ids rise in the order the lines were given.
    EXPECT_LT(c->lines[0].id, c->lines[1].id);
}

// What an import keeps beside a challan is written by create and read back;
// a form's challan keeps them empty, and an edit on the form keeps what the
// import wrote.
TEST_F(ChallanStore, TheImportFieldsAreWrittenByCreateAndKeptByAnEdit) {
    Challan imported = draft("DC/1/26-27");
    imported.consignor_state_code = "33";
    imported.consignee_state_code = "27";
    imported.place_of_supply = "27-Maharashtra";
    imported.import_source = "excel-challan";
    const int64_t id = create(imported);
    const int64_t plain = create(draft("DC/2/26-27"));
    {
        Transaction tx(*db, Transaction::Immediate);
        // The replacement leaves the four import fields empty, so the values checked below can
        // only have survived from the first write. The new number shows that the edit itself did
        // take effect.
        challan_store::replace(*db, company, id, draft("DC/3/26-27"));
        tx.commit();
    }
    auto c = challan_store::find(*db, company, id);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->challan_no, "DC/3/26-27");
    EXPECT_EQ(c->consignor_state_code, "33");
    EXPECT_EQ(c->consignee_state_code, "27");
    EXPECT_EQ(c->place_of_supply, "27-Maharashtra");
    EXPECT_EQ(c->import_source, "excel-challan");
    auto p = challan_store::find(*db, company, plain);
    ASSERT_TRUE(p);
    // The joined text is empty only if each of the four fields is.
    EXPECT_EQ(p->consignor_state_code + p->consignee_state_code + p->place_of_supply + p->import_source, "");
}

TEST_F(ChallanStore, WritesKeepToTheirCompanyAndNeedTheCallersTransaction) {
    const int64_t other = add_company("Second Traders");
    const int64_t id = create(draft("DC/1/26-27"));
    // create() has already committed and closed its transaction, so none is open for these three
    // calls. Each must throw before it writes; the checks after the next block find the challan
    // still Open with its two lines.
    EXPECT_THROW(challan_store::create(*db, company, draft("DC/2/26-27")), std::logic_error);
    EXPECT_THROW(challan_store::set_status(*db, company, id, "Returned"), std::logic_error);
    EXPECT_THROW(challan_store::remove(*db, company, id), std::logic_error);
    EXPECT_FALSE(challan_store::find(*db, other, id));
    EXPECT_TRUE(challan_store::list(*db, other, {}).empty());
    {
        Transaction tx(*db, Transaction::Immediate);
        Challan changed = draft("DC/9/26-27");
        changed.lines = {line("Other goods", 1, "5", 0)};
        // The id exists but belongs to the first company. A mismatch is no error: replace leaves
        // the challan alone, set_status reports 0 rows and remove returns false. Committing
        // afterwards makes sure that a stray write would show in the reads below.
        challan_store::replace(*db, other, id, changed);
        EXPECT_EQ(challan_store::set_status(*db, other, id, "Returned"), 0);
        EXPECT_FALSE(challan_store::remove(*db, other, id));
        tx.commit();
    }
    auto c = challan_store::find(*db, company, id);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->challan_no, "DC/1/26-27");
    EXPECT_EQ(c->status, "Open");
    EXPECT_EQ(c->lines.size(), 2u);
    {
        Transaction tx(*db, Transaction::Immediate);
        Challan changed = draft("DC/9/26-27");
        changed.lines = {line("Other goods", 1, "5", 0)};
        // The new draft has one line where the stored challan has two, so the old lines must go
        // rather than be added to; keeping them would give three.
        challan_store::replace(*db, company, id, changed);
        EXPECT_EQ(challan_store::set_status(*db, company, id, "Returned"), 1);
        tx.commit();
    }
    c = challan_store::find(*db, company, id);
    EXPECT_EQ(c->challan_no, "DC/9/26-27");
    EXPECT_EQ(c->status, "Returned");
    ASSERT_EQ(c->lines.size(), 1u);
    EXPECT_EQ(c->lines[0].description, "Other goods");
    {
        Transaction tx(*db, Transaction::Immediate);
        EXPECT_TRUE(challan_store::remove(*db, company, id));
        tx.commit();
    }
    EXPECT_FALSE(challan_store::find(*db, company, id));
    // Only one challan was made in this test, so a count over the whole table shows that remove
    // took its lines along.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM delivery_challan_items").as_int(), 0);
}

TEST_F(ChallanStore, TheListAddsTheStoredValuesExactly) {
    create(draft("DC/1/26-27"));
    Challan empty = draft("DC/2/26-27");
    empty.challan_date = "2026-06-11";
    // A challan without lines must still be listed, with zero totals; a list that joined the lines
    // strictly would drop it.
    empty.lines.clear();
    create(empty);
    auto rows = challan_store::list(*db, company, {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].challan_no, "DC/2/26-27");  // newest date first
    EXPECT_EQ(rows[0].total_value, Decimal());
    EXPECT_EQ(rows[0].total_qty, 0);
    EXPECT_EQ(rows[1].total_value, Decimal::from_text("0.3"));  // 0.1 + 0.2 with no binary tail
    EXPECT_EQ(rows[1].total_qty, 5.5);
    challan_store::Filter f;
    // The word stands in the consignee's address, "7 Canal Street", on both challans, so an empty
    // result proves the address is left out of the search.
    f.q = "canal";  // not searched: only number, consignee, vehicle, LR, GSTIN and remarks
    EXPECT_TRUE(challan_store::list(*db, company, f).empty());
    // Stored as "LR-9" on both challans, so two hits show that letter case is ignored.
    f.q = "lr-9";
    EXPECT_EQ(challan_store::list(*db, company, f).size(), 2u);
}

TEST_F(ChallanStore, AStoredValueThatIsNotAnAmountIsRefused) {
    const int64_t id = create(draft("DC/1/26-27"));
    {
        Transaction tx(*db);
        // Plain SQL is needed here because the record holds the value as a Decimal and could not
        // carry this text. SQLite keeps text it cannot convert, even in a numeric column.
        db->execute("UPDATE delivery_challan_items SET approx_value = 'lots' WHERE challan_id = ?", {id});
        tx.commit();
    }
    // The whole read fails; the bad line is neither skipped nor read as zero.
    EXPECT_THROW(challan_store::find(*db, company, id), stored::BadStoredValue);
}

}  // namespace
}  // namespace vl
