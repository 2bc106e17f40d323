// The quotation store on a billing.db made by init_db: a draft comes back as
// it was written (amounts exactly, lines in order), every function keeps to
// its company, writes need the caller's transaction, the list's total is the
// record's, and a stored value that cannot be an amount is refused.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/db/db.h"
#include "records/base/stored.h"
#include "records/quotations/quotation_store.h"
#include "tests/documents/stock/stock_fixture.h"

namespace vl {
namespace {

using records::Quotation;
using records::QuotationLine;

class QuotationStore : public test::StockDb {
protected:
    // The rate comes in as text so that 33.335 reaches Decimal exactly; as a double it would
    // already be a nearby binary fraction.
    static QuotationLine line(const std::string& description, double qty, const char* rate, double gst) {
        QuotationLine l;
        l.description = description;
        l.hsn_code = "6205";
        l.unit = "pcs";
        l.quantity = qty;
        l.rate = Decimal::from_text(rate);
        l.gst_rate = gst;
        return l;
    }
    // Currency, status and customer_id are left unset, so what a test reads back for them is the
    // default: INR, Pending and no customer.
    static Quotation draft(const std::string& no) {
        Quotation q;
        q.quote_no = no;
        q.quote_date = "2026-05-01";
        q.valid_until = "2026-05-31";
        q.customer = {"Meena Stores", "4 Market Road", "98400 12345", "buy@example.com", "29ABCDE1234F1Z5",
                      "India",        "Karnataka",     "Bengaluru"};
        q.notes = "Prices ex works";
        // These rates end on half a paisa, 3 x 33.335 = 100.005 and 1 x 2.675, which is where two
        // ways of adding up a total could part.
        q.lines = {line("Cotton shirt", 3, "33.335", 18), line("Scarf", 1, "2.675", 5)};
        return q;
    }
    // An in_company of 0 means the fixture's own company. The transaction is committed before the
    // id is returned, so it is no longer open when the test goes on.
    int64_t create(const Quotation& q, int64_t in_company = 0) {
        Transaction tx(*db, Transaction::Immediate);
        const int64_t id = quotation_store::create(*db, in_company ? in_company : company, q);
        tx.commit();
        return id;
    }
};

TEST_F(QuotationStore, ADraftComesBackAsWrittenAndTheListAgrees) {
    const int64_t id = create(draft("QT/2026-27/0001"));
    auto q = quotation_store::find(*db, company, id);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->quote_no, "QT/2026-27/0001");
    EXPECT_EQ(q->currency, "INR");
    EXPECT_EQ(q->status, "Pending");
    EXPECT_EQ(q->customer.city, "Bengaluru");
    EXPECT_EQ(q->customer.email, "buy@example.com");
    EXPECT_EQ(q->notes, "Prices ex works");
    EXPECT_FALSE(q->customer_id);
    EXPECT_FALSE(q->converted());
    ASSERT_EQ(q->lines.size(), 2u);
    EXPECT_EQ(q->lines[0].rate, Decimal::from_text("33.335"));
    EXPECT_EQ(q->lines[1].rate, Decimal::from_text("2.675"));
    EXPECT_FALSE(q->lines[0].product_id);
    auto rows = quotation_store::list(*db, company);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].customer_name, "Meena Stores");
    EXPECT_DOUBLE_EQ(rows[0].total.to_double(), q->total().to_double());
    // 1 June 2026 falls in the same April to March year as the stored quotation, so the count goes
    // on from 0001.
    EXPECT_EQ(quotation_store::next_number(*db, company, "2026-06-01"), "QT/2026-27/0002");
}

TEST_F(QuotationStore, WritesKeepToTheirCompanyAndNeedTheCallersTransaction) {
    const int64_t other = add_company("Second Traders");
    const int64_t id = create(draft("QT/2026-27/0001"));
    // The helper's transaction has ended, so these two calls have none. The new number rules out a
    // clash with the stored quotation as the reason for the throw.
    EXPECT_THROW(quotation_store::create(*db, company, draft("QT/2026-27/0002")), std::logic_error);
    EXPECT_THROW(quotation_store::set_status(*db, company, id, "Accepted"), std::logic_error);
    EXPECT_FALSE(quotation_store::find(*db, other, id));
    EXPECT_TRUE(quotation_store::list(*db, other).empty());
    {
        Transaction tx(*db, Transaction::Immediate);
        // The result is the count of quotations changed: 0 through the wrong company, 1 through
        // its own.
        EXPECT_EQ(quotation_store::set_status(*db, other, id, "Accepted"), 0);
        EXPECT_EQ(quotation_store::set_status(*db, company, id, "Rejected"), 1);
        tx.commit();
    }
    EXPECT_EQ(quotation_store::find(*db, company, id)->status, "Rejected");
}

TEST_F(QuotationStore, AStoredValueThatIsNotAnAmountIsRefused) {
    const int64_t id = create(draft("QT/2026-27/0001"));
    {
        // Plain SQL goes round the store, whose lines hold a rate as Decimal. Both lines of the
        // draft are changed, and reading the quotation must throw rather than pass the text off as
        // some amount.
        Transaction tx(*db);
        db->execute("UPDATE quotation_items SET rate = 'cheap' WHERE quotation_id = ?", {id});
        tx.commit();
    }
    EXPECT_THROW(quotation_store::find(*db, company, id), stored::BadStoredValue);
}

}  // namespace
}  // namespace vl
