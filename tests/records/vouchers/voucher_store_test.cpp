// The voucher store on a billing.db made by init_db: a typed voucher is
// written whole and read back as written, a rewrite replaces its lines and
// allocations, a delete and an undone import take their lines with them, the
// rebuild's bulk writer gives the ids and rows one INSERT each would, a typed
// rate marks the books stale while a reposting does not, and nothing is
// written outside the caller's transaction.
#include "records/vouchers/voucher_store.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "tests/documents/stock/stock_fixture.h"

namespace vl {
namespace {

using records::Voucher;

class VoucherStore : public test::StockDb {
protected:
    // The base sets up db and company, so it runs first. The group's id is read straight after its
    // insert, before the ledger inserts replace the last insert id. The ledgers then stand in a
    // fixed order that the tests index by: 0 is Cash, 1 is Sales, 2 is Meena Stores.
    void SetUp() override {
        StockDb::SetUp();
        Transaction tx(*db);
        db->execute("INSERT INTO acc_groups (company_id, code, name, nature) VALUES (?, 'cash', 'Cash', 'asset')",
                    {company});
        const int64_t group = db->last_insert_id();
        for (const char* name : {"Cash", "Sales", "Meena Stores"}) {
            db->execute("INSERT INTO acc_ledgers (company_id, group_id, name) VALUES (?, ?, ?)",
                        {company, group, name});
            ledgers.push_back(db->last_insert_id());
        }
        tx.commit();
    }
    // A receipt with no source, which is what makes it count as typed. Currency and rate are left
    // to their defaults, and id is unset as well, so a test that rewrites a voucher has to set it.
    Voucher typed(const std::string& number, int64_t rupees) const {
        Voucher v;
        v.company_id = company;
        v.vtype = "receipt";
        v.number = number;
        v.vdate = "2026-05-04";
        v.narration = "Cash against INV-7";
        v.mode = "Cash";
        v.reference = "R-1";
        v.created_by = 1;
        v.updated_at = "2026-05-04 10:00:00";
        // Line amounts are in paise and sum to zero: 250 rupees give 25000 and -25000.
        v.lines = {{ledgers[0], rupees * 100, "", ""}, {ledgers[2], -rupees * 100, "INV-7", "Chennai"}};
        // The leading 1 is the index of the line being allocated, the Meena Stores one. The amount
        // here is in rupees and unsigned, with -1 as the side of that negative line.
        v.allocs = {{1, ledgers[2], "INV-7", "Agst Ref", Decimal(rupees), -1}};
        return v;
    }
    int64_t insert(const Voucher& v) {
        Transaction tx(*db, Transaction::Immediate);
        const int64_t id = voucher_store::insert(*db, v);
        tx.commit();
        return id;
    }
    // The voucher's lines and allocations as rows of text, in id order.
    std::string parts(int64_t id) {
        // Each line gives an E row and each allocation an A row. An empty text still leaves its
        // separators, so a line with neither bill nor cost centre has three spaces before the
        // date, as in the expected texts.
        std::string out;
        for (const Row& r : db->query("SELECT ledger_id, amount, line, bill_ref, cost_centre, vdate FROM acc_entries "
                                      "WHERE voucher_id = ? ORDER BY id",
                                      {id}))
            out += "E " + std::to_string(r.i("ledger_id")) + " " + r.s("amount") + " " + r.s("line") + " " +
                   r.s("bill_ref") + " " + r.s("cost_centre") + " " + r.s("vdate") + "\n";
        for (const Row& r : db->query("SELECT line, ledger_id, bill_ref, bill_type, amount, side FROM acc_bill_allocs "
                                      "WHERE voucher_id = ? ORDER BY id",
                                      {id}))
            out += "A " + r.s("line") + " " + std::to_string(r.i("ledger_id")) + " " + r.s("bill_ref") + " " +
                   r.s("bill_type") + " " + r.s("amount") + " " + r.s("side") + "\n";
        return out;
    }
    int64_t rows(const std::string& table) { return db->scalar("SELECT COUNT(*) FROM " + table).as_int(); }
    std::vector<int64_t> ledgers;
};

TEST_F(VoucherStore, ATypedVoucherIsReadBackAsWrittenAndARewriteReplacesItsLines) {
    const int64_t id = insert(typed("RCT/2026-27/0001", 250));
    auto head = voucher_store::find_head(*db, company, id);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->vtype, "receipt");
    EXPECT_EQ(head->number, "RCT/2026-27/0001");
    EXPECT_EQ(head->vdate, "2026-05-04");
    EXPECT_EQ(head->narration, "Cash against INV-7");
    // typed() sets neither source, currency nor rate, so these three show the defaults.
    EXPECT_EQ(head->source_type, "");
    EXPECT_EQ(head->currency, "INR");
    EXPECT_EQ(head->fx_rate, 1.0);
    EXPECT_EQ(head->mode, "Cash");
    EXPECT_EQ(head->reference, "R-1");
    EXPECT_EQ(db->scalar("SELECT created_by FROM acc_vouchers WHERE id = ?", {id}).as_int(), 1);
    const std::string c = std::to_string(ledgers[0]), m = std::to_string(ledgers[2]);
    // Amounts go in as paise and are stored in rupees: 25000 reads back as 250.0. Each line also
    // carries the voucher's own date.
    EXPECT_EQ(parts(id), "E " + c +
                             " 250.0 0   2026-05-04\n"
                             "E " +
                             m +
                             " -250.0 1 INV-7 Chennai 2026-05-04\n"
                             "A 1 " +
                             m + " INV-7 Agst Ref 250.0 -1\n");
    EXPECT_TRUE(voucher_store::has(*db, company, id));
    EXPECT_FALSE(voucher_store::has(*db, company + 1, id));
    EXPECT_FALSE(voucher_store::find_head(*db, company + 1, id));
    EXPECT_TRUE(voucher_store::has_typed(*db, company));
    // Type and date range both narrow the list: 4 May 2026 lies inside the first range, while the
    // payment type and the year before give nothing.
    EXPECT_EQ(voucher_store::typed_numbers(*db, company, "receipt", "2026-04-01", "2027-03-31"),
              std::vector<std::string>{"RCT/2026-27/0001"});
    EXPECT_TRUE(voucher_store::typed_numbers(*db, company, "payment", "2026-04-01", "2027-03-31").empty());
    EXPECT_TRUE(voucher_store::typed_numbers(*db, company, "receipt", "2025-04-01", "2026-03-31").empty());

    // Same id, but a new number, date and amount; the second line moves from Meena Stores to Sales
    // and no allocation is left. A part that survived from the old voucher would show in the text
    // compared below.
    Voucher again = typed("RCT/2026-27/0009", 100);
    again.id = id;
    again.vdate = "2026-06-01";
    again.lines = {{ledgers[0], 10000, "", ""}, {ledgers[1], -10000, "", ""}};
    again.allocs.clear();
    {
        Transaction tx(*db, Transaction::Immediate);
        EXPECT_TRUE(voucher_store::rewrite(*db, again));
        // A known id with another company is answered with false, not an exception. It runs in the
        // same transaction as the good rewrite, so a change of company made here would be
        // committed and break the lookup below.
        Voucher stranger = again;
        stranger.company_id = company + 1;
        EXPECT_FALSE(voucher_store::rewrite(*db, stranger));
        tx.commit();
    }
    EXPECT_EQ(voucher_store::find_head(*db, company, id)->number, "RCT/2026-27/0009");
    EXPECT_EQ(parts(id),
              "E " + c + " 100.0 0   2026-06-01\nE " + std::to_string(ledgers[1]) + " -100.0 1   2026-06-01\n");

    {
        Transaction tx(*db, Transaction::Immediate);
        EXPECT_FALSE(voucher_store::remove(*db, company + 1, id));
        EXPECT_TRUE(voucher_store::remove(*db, company, id));
        tx.commit();
    }
    EXPECT_EQ(rows("acc_vouchers"), 0);
    EXPECT_EQ(rows("acc_entries"), 0);
    EXPECT_FALSE(voucher_store::has_typed(*db, company));
}

TEST_F(VoucherStore, AnUndoneImportTakesItsVouchersWithTheirLinesAndAllocations) {
    std::vector<int64_t> ids;
    for (int n = 1; n <= 3; ++n) {
        Voucher v = typed("T/" + std::to_string(n), n);
        v.fingerprint = std::string(40, char('a' + n));
        ids.push_back(insert(v));
    }
    std::vector<std::string> prints;
    voucher_store::each_typed_fingerprint(*db, company, [&](std::string_view fp) { prints.emplace_back(fp); });
    EXPECT_EQ(prints.size(), 3u);
    Transaction tx(*db, Transaction::Immediate);
    // The middle voucher is left out of the list: 3 vouchers, 6 lines and 3 allocations must come
    // down to 1, 2 and 1.
    EXPECT_EQ(voucher_store::remove_imported(*db, {ids[0], ids[2]}), 2);
    tx.commit();
    EXPECT_EQ(rows("acc_vouchers"), 1);
    EXPECT_EQ(rows("acc_entries"), 2);
    EXPECT_EQ(rows("acc_bill_allocs"), 1);
    EXPECT_FALSE(parts(ids[1]).empty());
}

TEST_F(VoucherStore, TheBulkWriterGivesTheIdsAndRowsOneInsertEachWould) {
    // One typed voucher first: the new ids follow it.
    const int64_t typed_id = insert(typed("T/1", 5));
    const std::string date = "2026-04-10", vtype = "sales", number = "INV-", narration = "Sale", kind = "invoice",
                      inr = "INR", now = "2026-04-10 09:00:00", ref = "INV-REF";
    constexpr int kVouchers = 150;  // more than two statements' worth
    std::vector<int64_t> ids;
    {
        Transaction tx(*db, Transaction::Immediate);
        voucher_store::PostingWriter writer(*db, company);
        for (int n = 0; n < kVouchers; ++n) {
            // add() hands out the id before the voucher is written, so the lines and the
            // allocation can name it while they wait in the writer. The number is the same for all
            // 150; the source id and the fingerprint differ.
            const int64_t id = writer.add(
                {vtype, number, date, narration, kind, n + 1, "fp" + std::to_string(n), inr, 1.0, false, false, now});
            ids.push_back(id);
            writer.line(id, ledgers[2], 11800 + n, 0, date);
            writer.line(id, ledgers[1], -(11800 + n), 1, date);
            writer.alloc(id, 0, ledgers[2], ref, Money::from_paise(11800 + n).decimal(), 1);
            // write(false) is called when the writer is full, and the write(true) after the loop
            // takes the rest. Without that last call a part-filled batch would be missing from the
            // counts below.
            if (writer.full()) writer.write(false);
        }
        writer.write(true);
        tx.commit();
    }
    for (int n = 0; n < kVouchers; ++n) EXPECT_EQ(ids[n], typed_id + 1 + n);
    EXPECT_EQ(rows("acc_vouchers"), kVouchers + 1);
    // The typed voucher adds 2 lines and 1 allocation to the bulk ones: 2 x 150 + 2 = 302 and 150
    // + 1 = 151.
    EXPECT_EQ(rows("acc_entries"), 2 * kVouchers + 2);
    EXPECT_EQ(rows("acc_bill_allocs"), kVouchers + 1);
    // Lines in the order given, right after the typed voucher's.
    EXPECT_EQ(db->scalar("SELECT MIN(id) FROM acc_entries WHERE voucher_id = ?", {ids[0]}).as_int(), 3);
    const std::string s = std::to_string(ledgers[2]), r = std::to_string(ledgers[1]);
    // The last voucher has n = 149, so 11800 + 149 = 11949 paise, stored as 119.49.
    EXPECT_EQ(parts(ids[149]), "E " + s + " 119.49 0   2026-04-10\nE " + r + " -119.49 1   2026-04-10\nA 0 " + s +
                                   " INV-REF Agst Ref 119.49 1\n");

    std::vector<voucher_store::Posted> posted;
    voucher_store::each_posted(*db, company, [&](const voucher_store::Posted& p) { posted.push_back(p); });
    // 150 and not 151: the typed voucher is not among the posted ones.
    ASSERT_EQ(posted.size(), size_t(kVouchers));
    EXPECT_EQ(voucher_store::largest_line_id(*db), 2 * kVouchers + 2);

    {
        Transaction tx(*db, Transaction::Immediate);
        voucher_store::PostingWriter writer(*db, company);
        // replace() keeps the id and puts new lines in place of the old. No allocation is given,
        // so the one from the first posting must go too.
        writer.replace(ids[0],
                       {vtype, "INV-0b", "2026-04-11", narration, kind, 1, "fp-new", inr, 1.0, false, false, now});
        writer.line(ids[0], ledgers[0], 500, 0, "2026-04-11");
        writer.line(ids[0], ledgers[1], -500, 1, "2026-04-11");
        writer.remove({ids[1], ids[2]});
        writer.write(true);
        // The ids of the two removed vouchers are not used again; the count goes on after the
        // largest. The same writer also takes new work after a write(true).
        EXPECT_EQ(writer.add({vtype, number, date, narration, kind, 999, "fp", inr, 1.0, false, false, now}),
                  ids.back() + 1);
        writer.write(true);
        tx.commit();
    }
    EXPECT_EQ(parts(ids[0]),
              "E " + std::to_string(ledgers[0]) + " 5.0 0   2026-04-11\nE " + r + " -5.0 1   2026-04-11\n");
    EXPECT_FALSE(voucher_store::has(*db, company, ids[1]));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_entries WHERE voucher_id IN (?, ?)", {ids[1], ids[2]}).as_int(), 0);
}

TEST_F(VoucherStore, ATypedRateMarksTheBooksStaleAndAReprintDoesNot) {
    int64_t id = 0;
    {
        Transaction tx(*db, Transaction::Immediate);
        voucher_store::PostingWriter writer(*db, company);
        id = writer.add({"sales", "E-1", "2026-04-10", "", "invoice", 7, "fp", "USD", 83.0, false, false, ""});
        writer.write(true);
        // Sets dirty to 0 whether or not the posting left a row for the company, so that a 1 seen
        // later comes from what follows.
        db->execute(
            "INSERT INTO acc_state (company_id, dirty) VALUES (?, 0) "
            "ON CONFLICT(company_id) DO UPDATE SET dirty = 0",
            {company});
        tx.commit();
    }
    auto dirty = [&] { return db->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {company}).as_int(); };
    {
        Transaction tx(*db, Transaction::Immediate);
        voucher_store::PostingWriter writer(*db, company);
        writer.replace(id, {"sales", "E-1", "2026-04-10", "", "invoice", 7, "fp2", "USD", 84.0, false, false, ""});
        tx.commit();
    }
    EXPECT_EQ(dirty(), 0) << "the rebuild's own writes leave the books clean";
    {
        Transaction tx(*db, Transaction::Immediate);
        // A rate set by hand marks the voucher fx_manual and clears its fingerprint, besides
        // setting dirty.
        voucher_store::set_rate(*db, company, id, 85.5, "2026-04-11 10:00:00");
        tx.commit();
    }
    EXPECT_EQ(dirty(), 1);
    auto head = voucher_store::find_head(*db, company, id);
    EXPECT_EQ(head->fx_rate, 85.5);
    EXPECT_TRUE(head->fx_manual);
    EXPECT_EQ(head->fingerprint, "");
}

TEST_F(VoucherStore, NothingIsWrittenOutsideTheCallersTransaction) {
    EXPECT_THROW(voucher_store::insert(*db, typed("T/1", 5)), std::logic_error);
    EXPECT_THROW(voucher_store::rewrite(*db, typed("T/1", 5)), std::logic_error);
    // No voucher 1 exists, yet the call throws instead of returning false: the transaction is
    // checked before the row is looked for.
    EXPECT_THROW(voucher_store::remove(*db, company, 1), std::logic_error);
    EXPECT_THROW(voucher_store::set_rate(*db, company, 1, 80, ""), std::logic_error);
    EXPECT_THROW(voucher_store::remove_imported(*db, {1}), std::logic_error);
    voucher_store::PostingWriter writer(*db, company);
    // add() only collects, so it works without a transaction; write() is where the missing one is
    // noticed. remove() notices it on its own, before any further write().
    writer.add({"sales", "E-1", "2026-04-10", "", "invoice", 7, "fp", "INR", 1.0, false, false, ""});
    EXPECT_THROW(writer.write(true), std::logic_error);
    EXPECT_THROW(writer.remove({1}), std::logic_error);
    EXPECT_EQ(rows("acc_vouchers"), 0);
}

}  // namespace
}  // namespace vl
