// The note store on a billing.db made by init_db: a draft is written whole
// and read back as written, only returns move stock (and deleting the note
// takes its movements back), the list's total agrees with the note's own
// exactly, and nothing is written outside the caller's transaction.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/db/db.h"
#include "records/base/stored.h"
#include "records/notes/note_store.h"
#include "records/stock/stock_movements.h"
#include "tests/documents/stock/stock_fixture.h"

namespace vl {
namespace {

using records::Note;
using records::NoteLine;

// Fixture for notes on top of the stock database, which supplies db, company and the product and
// stock helpers. The static helpers only build values in memory; create() is the one that writes.
class NoteStore : public test::StockDb {
protected:
    // Amounts come in as text so that they are exact decimals, and each must parse because the
    // result is dereferenced unchecked. The rate is simply set to the taxable amount, whatever the
    // quantity, so don't expect quantity times rate to match it.
    static NoteLine line(const char* description, std::optional<int64_t> product, double quantity, const char* taxable,
                         const char* cgst = "0", const char* sgst = "0", const char* igst = "0") {
        NoteLine l;
        l.description = description;
        l.product_id = product;
        l.quantity = quantity;
        l.rate = *Decimal::parse(taxable);
        l.taxable = *Decimal::parse(taxable);
        l.cgst = *Decimal::parse(cgst);
        l.sgst = *Decimal::parse(sgst);
        l.igst = *Decimal::parse(igst);
        return l;
    }
    static Note draft(const char* type, const char* side, const char* reason, const char* no,
                      std::vector<NoteLine> lines) {
        Note n;
        n.note_type = type;
        n.side = side;
        n.reason = reason;
        n.note_no = no;
        n.note_date = "2026-05-04";
        n.party_name = "Meena Stores";
        n.lines = std::move(lines);
        return n;
    }
    // The store refuses to write without an open transaction, so this opens one and commits it
    // before returning the id; later reads see a finished note.
    int64_t create(const Note& n) {
        Transaction tx(*db, Transaction::Immediate);
        const int64_t id = note_store::create(*db, company, n);
        tx.commit();
        return id;
    }
};

// The taxable amounts 0.1 + 0.2 must come to exactly 0.3, and the taxes 0.01 + 0.01 + 0.03 bring
// the total to 0.35. Binary doubles would miss the first sum, which is why the amounts are so
// small and awkward.
TEST_F(NoteStore, ADraftIsReadBackAsWrittenAndTheListAgreesWithItsTotal) {
    Note n = draft("credit", "sales", "Rate difference", "CN/1/26-27",
                   {line("Cotton", std::nullopt, 2, "0.1", "0.01", "0.01"), line("Silk", std::nullopt, 1, "0.2", "0", "0", "0.03")});
    n.currency = "USD";
    n.exchange_rate = *Decimal::parse("83.125");
    n.export_note = true;
    n.created_by = 7;
    const int64_t id = create(n);

    auto got = note_store::find(*db, id, company);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->note_no, "CN/1/26-27");
    EXPECT_EQ(got->currency, "USD");
    ASSERT_TRUE(got->exchange_rate);
    EXPECT_EQ(got->exchange_rate->to_string(), "83.125");
    EXPECT_TRUE(got->export_note);
    EXPECT_EQ(got->created_by, 7);
    ASSERT_EQ(got->lines.size(), 2u);
    EXPECT_EQ(got->lines[0].description, "Cotton");
    EXPECT_EQ(got->lines[1].igst.to_string(), "0.03");
    EXPECT_EQ(got->taxable().to_string(), "0.3");
    EXPECT_EQ(got->total().to_string(), "0.35");

    auto listed = note_store::list(*db, company, "", "");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].total, got->total());
    // The last two arguments are a search text and a note type, and an empty string leaves that
    // filter off. The search ignores case, since "meena" finds Meena Stores.
    EXPECT_TRUE(note_store::list(*db, company, "", "debit").empty());
    EXPECT_EQ(note_store::list(*db, company, "meena", "credit").size(), 1u);

    // The id exists, but a lookup under another company must not find it.
    EXPECT_FALSE(note_store::find(*db, id, add_company("Other Traders")));
}

TEST_F(NoteStore, OnlyReturnsMoveStockAndDeletingTakesTheMovementsBack) {
    const int64_t cotton = add_product({.name = "Cotton", .opening = 10});
    struct Case {
        const char *type, *side, *reason;
        double after;
    };
    // Stock opens at 10 and each note carries 3 Cotton: a sales return brings them in (13), a
    // purchase return sends them out (7), and the other reasons leave 10 whatever the type and
    // side.
    const Case cases[] = {
        {"credit", "sales", "Sales return", 13},
        {"debit", "purchase", "Purchase return", 7},
        {"credit", "sales", "Rate difference", 10},
        {"debit", "sales", "Other", 10},
        {"credit", "purchase", "Other", 10},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.side + " " + c.reason);
        // The Freight line has no product, so a return note must also cope with a line that has no
        // stock to move. The temporary string behind c_str() lives until the whole create call
        // ends.
        const int64_t id = create(draft(c.type, c.side, c.reason, ("N-" + std::to_string(++n)).c_str(),
                                        {line("Cotton", cotton, 3, "300"), line("Freight", std::nullopt, 1, "50")}));
        EXPECT_DOUBLE_EQ(on_hand(cotton), c.after);
        Transaction tx(*db, Transaction::Immediate);
        EXPECT_TRUE(note_store::remove(*db, id, company));
        // The second removal finds the note already gone, even before the commit, and reports
        // false rather than failing.
        EXPECT_FALSE(note_store::remove(*db, id, company));
        tx.commit();
        // Back at the opening 10, which the next case also relies on as its starting point.
        EXPECT_DOUBLE_EQ(on_hand(cotton), 10);
        EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM gst_note_items").as_int(), 0);
    }
}

TEST_F(NoteStore, WritesNeedTheCallersTransactionAndABadStoredAmountIsRefused) {
    // Calls the store directly, because the fixture's create() would open the transaction whose
    // absence is being tested. The count that follows shows the refusal came before any row was
    // left behind.
    EXPECT_THROW(note_store::create(*db, company, draft("credit", "sales", "Other", "N-1", {})), std::logic_error);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM gst_notes").as_int(), 0);

    const int64_t id = create(draft("credit", "sales", "Other", "N-1", {line("Cotton", std::nullopt, 1, "10")}));
    {
        Transaction tx(*db);
        // Plain SQL puts in a value that the store's own decimal fields could not carry.
        db->execute("UPDATE gst_note_items SET taxable = 'ten' WHERE note_id = ?", {id});
        tx.commit();
    }
    EXPECT_THROW(note_store::find(*db, id, company), stored::BadStoredValue);
    // The list adds up the stored line amounts for its totals, so it has to refuse the bad one as
    // well instead of showing a wrong total.
    EXPECT_THROW(note_store::list(*db, company, "", ""), stored::BadStoredValue);
}

}  // namespace
}  // namespace vl
