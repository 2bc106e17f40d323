// The record importer and the Tally book writer called directly on a real
// database: ledger keys of names without Latin letters, the voucher
// fingerprint, duplicates within and across runs, and bills read from Tally
// report tables reaching the books.
#include <gtest/gtest.h>

#include <algorithm>

#include "accounting/import_books/import_books.h"
#include "accounting/posting/sync.h"
#include "core/db/db.h"
#include "exchange/batches/batches.h"
#include "exchange/importer/importer.h"
#include "exchange/run/run.h"
#include "tests/support/test_server.h"

namespace vl::test {
namespace {

using namespace vl::exchange;

// Runs the record importer, the books writer, the undo of batches and the router for files of
// several companies against the real database of a test server. The fixture makes one owner with
// one Tamil Nadu company. The tests then hand records to ImportBooks directly, or feed them to an
// Importer or a Router, which must be finished before its result is read. What was stored is
// checked with plain SQL counts. Most writes sit in a Transaction that is committed before the
// next step, so a second run has to find earlier rows in the database and not in memory.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        uid = srv.add_user("selvi");
        cid = srv.add_company(uid, "Selvi Knits");
        db = srv.db();
        Transaction tx(*db);
        db->execute("UPDATE companies SET gst_state = 'Tamil Nadu', gst = '33AAAAA0000A1Z5' WHERE id = ?", {cid});
        // open_batch and list_row in the tests below need these tables.
        ensure_batch_tables(*db);
        tx.commit();
    }
    // Reads the row afresh on each call, so an importer is given the GST state and number set in
    // SetUp.
    Row company() { return *db->query_one("SELECT * FROM companies WHERE id = ?", {cid}); }
    // The query must have exactly one placeholder, which takes the fixture's company, and must
    // name its result n. Counts for another company call query_one themselves.
    int64_t n(const std::string& sql) { return db->query_one(sql, {cid})->i("n"); }

    TestServer srv;
    // Declared after srv, so it is destroyed first and the connection closes while the server
    // still exists.
    std::unique_ptr<Db> db;
    int64_t uid = 0, cid = 0;
};

TEST(LedgerKey, NamesWithoutLatinLettersAreToldApartByTheirCaseFoldedSelves) {
    struct Case {
        std::string a, b;
        bool same;
    };
    // The first pair differs in case, dots and the leading M/s., and still gives one key. The
    // Tamil and Hindi pairs must keep their letters: a key made of Latin letters alone would be
    // empty for each of them and merge sales with purchases. Doubled and trailing spaces do not
    // count.
    const Case cases[] = {
        {"M/s. K.R. Traders", "KR TRADERS", true},
        {"விற்பனை கணக்கு", "கொள்முதல் கணக்கு", false},
        {"बिक्री खाता", "खरीद खाता", false},
        {"बिक्री  खाता", "बिक्री खाता", true},
        {"விற்பனை", "விற்பனை ", true},
    };
    for (const auto& c : cases) {
        // Checked apart from the comparison, because two empty keys are equal and would pass the
        // pairs marked as the same.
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
        // Made anew in each run, so the second one can know the three ledgers only from what the
        // first committed. It is built inside the transaction because building it can itself write
        // the standard groups and system ledgers.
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
    // Three rows after two runs show both that no name was merged into another and that the
    // duplicates added nothing.
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM acc_ledgers WHERE company_id = ? AND name IN "
                "('விற்பனை கணக்கு', 'கொள்முதல் கணக்கு', 'बिक्री खाता')"),
              3);
}

TEST_F(Engine, AVoucherImportedTwiceIsADuplicateAndUnbalancedOnesAreErrors) {
    VoucherRecord v;
    v.vtype = "journal";
    v.number = "J-1";
    v.date = "2026-04-01";
    // The signed amounts of a voucher must add up to zero, here 100.0 and -100.0.
    v.entries = {{"Cash", 100.0, "", "", {}}, {"Sundry Income", -100.0, "", "", {}}};
    for (int run = 0; run < 2; ++run) {
        Transaction tx(*db);
        accounting::ImportBooks books(*db, cid, true);
        EXPECT_EQ(books.voucher(v).status, run == 0 ? "new" : "duplicate");
        tx.commit();
    }
    VoucherRecord bad = v;
    // A number of its own, so that the voucher cannot be answered as a duplicate of J-1 before its
    // balance counts.
    bad.number = "J-2";
    // 100.00 - 99.99 leaves 0.01, so even a difference of one paisa has to be refused.
    bad.entries[1].amount = -99.99;
    accounting::ImportBooks dry(*db, cid, false);
    auto out = dry.voucher(bad);
    EXPECT_EQ(out.status, "error");
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM acc_vouchers WHERE company_id = ? AND number = 'J-1'"), 1);
}

TEST_F(Engine, TheProgramOffersTheBooksWriterAndWithoutOneBooksRecordsAreErrorsThatSaySo) {
    EXPECT_TRUE(srv.app().settings().services.find<BooksWriters>()) << "the books offer their writer";

    // Counted before either pass, since the company may already have ledgers; the check at the end
    // compares against this and not against zero.
    const int64_t ledgers = n("SELECT COUNT(*) AS n FROM acc_ledgers WHERE company_id = ?");
    const int64_t batch = open_batch(*db, cid, uid, "Tally XML: master.xml", "");
    // The first pass has no batch and is a preview, the second imports into a batch. Both must
    // report the same.
    for (std::optional<int64_t> into : {std::optional<int64_t>(), std::optional<int64_t>(batch)}) {
        Transaction tx(*db);
        // An empty BooksFactory stands for a program without a books writer.
        auto imp = make_importer(*db, company(), BooksFactory(), into, "unpaid", uid, "tally");
        LedgerRecord l;
        l.name = "Sundry Income";
        l.group_code = "indirect_inc";
        imp->feed({std::string(kLedgers), l});
        VoucherRecord v;
        v.vtype = "journal";
        v.number = "J-9";
        v.date = "2026-04-01";
        v.entries = {{"Cash", 100.0, "", "", {}}, {"Sundry Income", -100.0, "", "", {}}};
        imp->feed({std::string(kVouchers), v});
        PartyRecord p;
        p.name = "Opening Traders";
        // An opening balance belongs in the books, so without a writer the customer is still taken
        // and just the opening is left out, with a message.
        p.opening = 500;
        imp->feed({std::string(kCustomers), p});
        const ImportReport& r = imp->finish();
        for (const char* kind : {"ledgers", "vouchers"}) {
            // ASSERT and not EXPECT, as the next lines index the first row.
            ASSERT_EQ(r.of(kind).rows.size(), 1u) << kind;
            EXPECT_EQ(r.of(kind).rows[0].status, "error") << kind;
            EXPECT_EQ(r.of(kind).rows[0].messages, std::vector<std::string>{kNoBooksWriter}) << kind;
        }
        ASSERT_EQ(r.of("customers").rows.size(), 1u);
        // Both passes commit, so a customer stored by the preview would come back as a duplicate
        // in the second pass. Being new twice shows that the preview kept nothing.
        EXPECT_EQ(r.of("customers").rows[0].status, "new");
        const auto& said = r.of("customers").rows[0].messages;
        EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& m) {
            return m.find("not put in the books") != std::string::npos;
        })) << "the preview and the import say the opening was left out";
        tx.commit();
    }
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM acc_ledgers WHERE company_id = ?"), ledgers) << "nothing reached the books";
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM customers WHERE company_id = ? AND name = 'Opening Traders'"), 1);
}

// Bills from here differ in nothing but their number, so a test can tell that a duplicate was
// found by the number alone. The party's state is the fixture company's own.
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
        auto imp = make_importer(*db, company(), accounting::make_import_books, batch, "unpaid", uid, "tally-tables");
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
    // The import is committed by now; the voucher is looked for only after the posting has run.
    accounting::sync(*db, cid, true);
    // A voucher points back to its document through source_id, and the non-empty source_type
    // leaves out vouchers that name no source. Exactly one means the bill was neither missed nor
    // posted twice.
    EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM acc_vouchers WHERE company_id = ? AND source_id = ? AND "
                            "source_type <> ''",
                            {cid, bill->i("id")})
                  ->i("n"),
              1)
        << "the bill is posted to the books";
}

TEST_F(Engine, ThePreviewAndTheImportGiveTheSameReport) {
    // One feed for both importers, so any difference between the reports comes from the importers.
    // For customers and for sales alike it holds one new record, one duplicate and one error.
    auto feed_all = [&](Importer& imp) {
        PartyRecord p;
        p.name = "Kumar Textiles";
        imp.feed({std::string(kCustomers), p});
        imp.feed({std::string(kCustomers), p});  // the same file twice over: a duplicate
        PartyRecord bad;
        imp.feed({std::string(kCustomers), bad});  // no name: an error
        imp.feed({std::string(kSales), tally_bill("S-1")});
        imp.feed({std::string(kSales), tally_bill("s-1")});  // bill numbers ignore case
        // The unused number S-2 makes the missing lines the only thing wrong with this bill.
        BillRecord empty = tally_bill("S-2");
        empty.items.clear();
        imp.feed({std::string(kSales), empty});
    };
    // Runs to its end on the same database before the real import starts. Had it stored anything,
    // the import would find Kumar Textiles and S-1 as duplicates and the reports would differ.
    auto preview = make_importer(*db, company(), accounting::make_import_books, std::nullopt, "unpaid", uid, "");
    feed_all(*preview);
    const auto a = report_json(preview->finish());
    const int64_t batch = open_batch(*db, cid, uid, "list", "");
    Transaction tx(*db);
    auto real = make_importer(*db, company(), accounting::make_import_books, batch, "unpaid", uid, "");
    feed_all(*real);
    const auto b = report_json(real->finish());
    tx.commit();
    EXPECT_EQ(a, b);
    // Equal reports could still be equally wrong, so the counts are pinned as well.
    EXPECT_EQ(real->report().of("customers").created, 1);
    EXPECT_EQ(real->report().of("customers").duplicate, 1);
    EXPECT_EQ(real->report().of("customers").error, 1);
    EXPECT_EQ(real->report().of("sales").created, 1);
    EXPECT_EQ(real->report().of("sales").duplicate, 1);
    EXPECT_EQ(real->report().of("sales").error, 1);
}

// A company an import made (a Tally file read with no company open) goes
// with its undo only while nothing at all uses it.
TEST_F(Engine, UndoDeletesAnImportMadeCompanyOnlyWhenNothingUsesIt) {
    // A second user, so that the membership added below is not the owner's.
    const int64_t helper = srv.add_user("arun");
    // The text in what is more than a label: the check after the undo expects the company to be
    // gone only for "nothing".
    struct Use {
        std::string what;
        std::function<void(Db&, int64_t)> add;
    };
    const Use uses[] = {
        {"nothing", [](Db&, int64_t) {}},
        {"a challan",
         [](Db& d, int64_t c) {
             d.execute("INSERT INTO delivery_challans (company_id, challan_no, challan_date) VALUES (?, 'DC-1', "
                       "'2026-06-01')",
                       {c});
         }},
        {"a hand-made ledger",
         [](Db& d, int64_t c) {
             // A ledger needs a group; any of those the import set up for the company will do.
             const int64_t g = d.query_one("SELECT id FROM acc_groups WHERE company_id = ? LIMIT 1", {c})->i("id");
             d.execute("INSERT INTO acc_ledgers (company_id, group_id, name) VALUES (?, ?, 'Petty cash box')", {c, g});
         }},
        {"a member",
         [helper](Db& d, int64_t c) {
             d.execute("INSERT INTO company_members (company_id, user_id, role) VALUES (?, ?, 'staff')", {c, helper});
         }},
    };
    for (const auto& use : uses) {
        // The company does not exist yet, so the batch opens with 0 and gets the real id from
        // finish_batch. The undo below is asked for by that id.
        const int64_t batch = open_batch(*db, 0, uid, "Tally XML: books.xml", "");
        int64_t made = 0;
        {
            Transaction tx(*db);
            db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, 'Made by import')", {uid});
            made = db->last_insert_id();
            // The undo works from the rows listed for the batch. The company is inserted by hand
            // here, so it has to be listed by hand too.
            list_row(*db, batch, "companies", made);
            accounting::ImportBooks books(*db, made, true);  // the standard groups and system ledgers
            LedgerRecord r;
            r.name = "Imported Ledger";
            auto out = books.ledger(r);
            ASSERT_TRUE(out.id);
            list_row(*db, batch, "acc_ledgers", *out.id);
            finish_batch(*db, batch, "1 ledger", made);
            tx.commit();
        }
        {
            // Added after the import has committed and not listed in the batch, as something a
            // person did later would be.
            Transaction tx(*db);
            use.add(*db, made);
            tx.commit();
        }
        auto done = undo(*db, made);
        ASSERT_TRUE(done) << use.what;
        const bool still = db->query_one("SELECT 1 AS x FROM companies WHERE id = ?", {made}).has_value();
        EXPECT_EQ(still, use.what != "nothing") << use.what;
        // The imported ledger goes in each case, also where the company itself has to stay.
        EXPECT_FALSE(db->query_one("SELECT 1 AS x FROM acc_ledgers WHERE company_id = ? AND name = 'Imported Ledger'",
                                   {made}))
            << use.what;
    }
}

// A file of several companies reaches only companies the importing person may
// open: an accountant of one of the owner's companies never writes into the
// owner's other ones.
TEST_F(Engine, AnImportOfSeveralCompaniesTouchesOnlyCompaniesThePersonMayOpen) {
    const int64_t accountant = srv.add_user("latha");
    const int64_t beta = srv.add_company(uid, "Beta Weaves");
    // Membership covers the first company only; Beta Weaves belongs to the same owner but is
    // closed to the accountant.
    srv.add_member(cid, accountant, "accountant");
    const int64_t batch = open_batch(*db, cid, accountant, "Tally XML: two.xml", "");
    Transaction tx(*db);
    Router router(*db, company(), accounting::make_import_books, true, batch, "unpaid", accountant, std::nullopt,
                  "tally", false, "Tally company");
    // The companies are fed first because the customers after them name theirs by key. Both sides
    // build the key with ledger_key, so they match.
    for (const char* name : {"Selvi Knits", "Beta Weaves"}) {
        CompanyRecord c;
        c.name = name;
        c.key = accounting::ledger_key(name);
        router.feed({std::string(kCompany), c});
    }
    for (const char* name : {"Selvi Knits", "Beta Weaves"}) {
        PartyRecord p;
        p.name = std::string("Buyer of ") + name;
        p.company = accounting::ledger_key(name);
        router.feed({std::string(kCustomers), p});
    }
    router.finish();
    tx.commit();
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM customers WHERE company_id = ?"), 1) << "the company they keep books for";
    EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM customers WHERE company_id = ?", {beta})->i("n"), 0)
        << "the owner's other company is untouched";
    // Two companies are now called Beta Weaves, so the one made for the accountant is found by its
    // user as well as its name.
    auto own = db->query_one("SELECT id FROM companies WHERE user_id = ? AND company_name = 'Beta Weaves'", {accountant});
    ASSERT_TRUE(own) << "a company of their own is made instead";
    EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM customers WHERE company_id = ?", {own->i("id")})->i("n"), 1);
}

}  // namespace
}  // namespace vl::test
