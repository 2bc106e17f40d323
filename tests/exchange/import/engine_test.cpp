// The record importer and the Tally book writer called directly on a real
// database: ledger keys of names without Latin letters, the voucher
// fingerprint, duplicates within and across runs, and bills read from Tally
// report tables reaching the books.
#include <gtest/gtest.h>

#include "accounting/import_books/import_books.h"
#include "accounting/posting/sync.h"
#include "core/db/db.h"
#include "exchange/batches/batches.h"
#include "exchange/importer/importer.h"
#include "tests/support/test_server.h"

namespace vl::test {
namespace {

using namespace vl::exchange;

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        uid = srv.add_user("selvi");
        cid = srv.add_company(uid, "Selvi Knits");
        db = srv.db();
        Transaction tx(*db);
        db->execute("UPDATE companies SET gst_state = 'Tamil Nadu', gst = '33AAAAA0000A1Z5' WHERE id = ?", {cid});
        _ensure_tables(*db);
        tx.commit();
    }
    Row company() { return *db->query_one("SELECT * FROM companies WHERE id = ?", {cid}); }
    int64_t n(const std::string& sql) { return db->query_one(sql, {cid})->i("n"); }

    TestServer srv;
    std::unique_ptr<Db> db;
    int64_t uid = 0, cid = 0;
};

TEST(LedgerKey, NamesWithoutLatinLettersAreToldApartByTheirCaseFoldedSelves) {
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"M/s. K.R. Traders", "KR TRADERS", true},
        {"விற்பனை கணக்கு", "கொள்முதல் கணக்கு", false},
        {"बिक्री खाता", "खरीद खाता", false},
        {"बिक्री  खाता", "बिक्री खाता", true},
        {"விற்பனை", "விற்பனை ", true},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(accounting::ledger_key(c.a).empty()) << c.a;
        EXPECT_EQ(accounting::ledger_key(c.a) == accounting::ledger_key(c.b), c.same) << c.a << " / " << c.b;
    }
    EXPECT_EQ(accounting::ledger_key(""), "");
}

TEST(ImportFingerprint, IsTheDigestOfTheEscapedJsonText) {
    // SHA-1 of ["journal", "J-1", "2026-04-01", [["cash", -10000], ["\u0bb5...", 10000]]]
    EXPECT_EQ(accounting::import_fingerprint("journal", "J-1", "2026-04-01",
                                             {{"விற்பனை", 10000}, {"cash", -10000}}),
              "6e04fd6f059b569537433345f7d9c3bfd7f15ef8");
}

TEST_F(Engine, TamilAndHindiLedgersStayApartAndASecondRunFindsThemAll) {
    for (int run = 0; run < 2; ++run) {
        Transaction tx(*db);
        accounting::ImportBooks books(*db, cid, true);
        const std::string want = run == 0 ? "new" : "duplicate";
        for (const char* name : {"விற்பனை கணக்கு", "கொள்முதல் கணக்கு", "बिक्री खाता"}) {
            LedgerRecord r;
            r.name = name;
            r.group_code = "indirect_exp";
            EXPECT_EQ(books.ledger(r).status, want) << name;
        }
        tx.commit();
    }
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM acc_ledgers WHERE company_id = ? AND name IN "
                "('விற்பனை கணக்கு', 'கொள்முதல் கணக்கு', 'बिक्री खाता')"),
              3);
}

TEST_F(Engine, AVoucherImportedTwiceIsADuplicateAndUnbalancedOnesAreErrors) {
    VoucherRecord v;
    v.vtype = "journal";
    v.number = "J-1";
    v.date = "2026-04-01";
    v.entries = {{"Cash", 100.0, "", "", {}}, {"Sundry Income", -100.0, "", "", {}}};
    for (int run = 0; run < 2; ++run) {
        Transaction tx(*db);
        accounting::ImportBooks books(*db, cid, true);
        EXPECT_EQ(books.voucher(v).status, run == 0 ? "new" : "duplicate");
        tx.commit();
    }
    VoucherRecord bad = v;
    bad.number = "J-2";
    bad.entries[1].amount = -99.99;
    accounting::ImportBooks dry(*db, cid, false);
    auto out = dry.voucher(bad);
    EXPECT_EQ(out.status, "error");
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM acc_vouchers WHERE company_id = ? AND number = 'J-1'"), 1);
}

BillRecord tally_bill(const std::string& number) {
    BillRecord b;
    b.number = number;
    b.date = "2026-05-10";
    b.party = "Kumar Textiles";
    b.party_state = "Tamil Nadu";
    BillLine l;
    l.name = "Cotton Yarn";
    l.quantity = 10;
    l.rate = 250;
    l.gst_rate = 5;
    l.stock = true;
    b.items.push_back(l);
    return b;
}

TEST_F(Engine, BillsFromTallyReportTablesReachTheBooks) {
    const int64_t batch = open_batch(*db, cid, uid, "Tally Excel: day book.xlsx", "");
    {
        Transaction tx(*db);
        auto imp = make_importer(*db, company(), batch, "unpaid", uid, "tally-tables");
        PartyRecord p;
        p.name = "Kumar Textiles";
        p.state = "Tamil Nadu";
        imp->feed({std::string(kCustomers), p});
        imp->feed({std::string(kSales), tally_bill("T-1")});
        EXPECT_EQ(imp->finish().of("sales").created, 1);
        tx.commit();
    }
    auto bill = db->query_one("SELECT id, import_source FROM sales_bills WHERE company_id = ? AND bill_no = 'T-1'", {cid});
    ASSERT_TRUE(bill);
    EXPECT_EQ(bill->s("import_source"), "tally-tables");
    accounting::sync(*db, cid, true);
    EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM acc_vouchers WHERE company_id = ? AND source_id = ? AND "
                            "source_type <> ''",
                            {cid, bill->i("id")})
                  ->i("n"),
              1)
        << "the bill is posted to the books";
}

TEST_F(Engine, ThePreviewAndTheImportGiveTheSameReport) {
    auto feed_all = [&](Importer& imp) {
        PartyRecord p;
        p.name = "Kumar Textiles";
        imp.feed({std::string(kCustomers), p});
        imp.feed({std::string(kCustomers), p});  // the same file twice over: a duplicate
        PartyRecord bad;
        imp.feed({std::string(kCustomers), bad});  // no name: an error
        imp.feed({std::string(kSales), tally_bill("S-1")});
        imp.feed({std::string(kSales), tally_bill("s-1")});  // bill numbers ignore case
        BillRecord empty = tally_bill("S-2");
        empty.items.clear();
        imp.feed({std::string(kSales), empty});
    };
    auto preview = make_importer(*db, company(), std::nullopt, "unpaid", uid, "");
    feed_all(*preview);
    const auto a = report_json(preview->finish());
    const int64_t batch = open_batch(*db, cid, uid, "list", "");
    Transaction tx(*db);
    auto real = make_importer(*db, company(), batch, "unpaid", uid, "");
    feed_all(*real);
    const auto b = report_json(real->finish());
    tx.commit();
    EXPECT_EQ(a, b);
    EXPECT_EQ(real->report().of("customers").created, 1);
    EXPECT_EQ(real->report().of("customers").duplicate, 1);
    EXPECT_EQ(real->report().of("customers").error, 1);
    EXPECT_EQ(real->report().of("sales").created, 1);
    EXPECT_EQ(real->report().of("sales").duplicate, 1);
    EXPECT_EQ(real->report().of("sales").error, 1);
}

}  // namespace
}  // namespace vl::test
