// GSTR-3B and GSTR-9 computed from documents written into a real billing.db:
// every table of the return for a month of mixed sales and purchases, the
// portal data, the books' GST ledgers for the same month, and the year.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/posting/sync.h"
#include "gst/returns/inward/gstr3b.h"
#include "tests/core/company/company_test_support.h"
#include "tests/gst/summary/summary_fixture.h"
#include "tests/support/decimal_text.h"

namespace vl::gst {
namespace {

using ::vl::test::d;

// Seeds sales, purchases and notes for one Tamil Nadu company, computes the monthly and yearly
// returns from them and compares each figure with a sum that can be done by hand. seed_month
// writes the same set of documents under month-specific numbers, so a test can seed several months
// and tell whether a neighbouring one leaked in. The monthly result is also checked as portal JSON
// and against the ledgers that accounting::sync posts. The yearly test builds on two months
// computed on their own.
class Gstr3bData : public test::CompanyTest {
protected:
    void SetUp() override {
        CompanyTest::SetUp();
        company_id = srv().add_company(user("owner1"), "Asha Textiles");
        // State code 33 makes documents with 33 GSTINs local and those with 29 interstate, which
        // decides between the intra and inter figures below.
        exec("UPDATE companies SET gst = '33AAFCA1111N1Z1', gst_state = 'Tamil Nadu' WHERE id = ?", {company_id});
    }
    // Reads the row afresh on each call, so a change made to the company by exec shows up in the
    // next call.
    Row company() { return *srv().db()->query_one("SELECT * FROM companies WHERE id = ?", {company_id}); }
    // The party is fixed, a Tamil Nadu one, and the tax amounts are stored as given. A debit note
    // may therefore carry IGST although its party is local.
    int64_t note(const char* type, const char* side, const char* no, const char* date, double taxable, double cgst,
                 double sgst, double igst) {
        auto db = srv().db();
        Transaction tx(*db);
        db->execute("INSERT INTO gst_notes (company_id, note_type, side, note_no, note_date, reason, party_name, "
                    "party_gstin, party_state) VALUES (?, ?, ?, ?, ?, 'Sales return', 'Ravi Traders', "
                    "'33AADCR1111M1Z9', 'Tamil Nadu')",
                    {company_id, std::string(type), std::string(side), std::string(no), std::string(date)});
        // Has to be read before the item is inserted, because that insert would replace the id
        // with its own.
        int64_t id = db->last_insert_id();
        db->execute("INSERT INTO gst_note_items (note_id, description, hsn_code, quantity, gst_rate, taxable, cgst, "
                    "sgst, igst) VALUES (?, 'Goods', '5205', 1, 18, ?, ?, ?, ?)",
                    {id, taxable, cgst, sgst, igst});
        tx.commit();
        return id;
    }
    // A month of every kind of document, dated in `month` (YYYY-MM).
    void seed_month(const std::string& month) {
        // The month is part of the document numbers and of the supplier name, which keeps them
        // distinct when a test seeds more than one month.
        auto db = srv().db();
        test::SummaryBills b{*db, company_id};
        const std::string day = month + "-10", tag = month;
        // 100 dollars at the saved rate of 80 make 8000 rupees taxable, and 18 dollars of IGST
        // make 1440.
        b.invoice("EXP-" + tag, day, "export", "USD", 80.0, 100, 0, 0, 18);
        b.invoice("TN-" + tag, day, "domestic", "INR", 1.0, 1000, 90, 90, 0, "unpaid", "Ravi Traders", "33AADCR1111M1Z9");
        int64_t unreg = b.invoice("KA-" + tag, day, "domestic", "INR", 1.0, 500, 0, 0, 90, "unpaid", "Walk-in", "");
        // This buyer has no GSTIN to take a state from, so the billing state supplies it; table
        // 3.2 then expects place of supply 29.
        exec("UPDATE invoices SET bill_to_state = 'Karnataka' WHERE id = ?", {unreg});
        // Also a sale to another state, but the buyer is registered: it counts in 3.1(a) and must
        // stay out of 3.2.
        b.invoice("KAR-" + tag, day, "domestic", "INR", 1.0, 200, 0, 0, 36, "unpaid", "Mysore Mills", "29AABCM5678B1Z2");
        b.invoice("NIL-" + tag, day, "domestic", "INR", 1.0, 300, 0, 0, 0, "unpaid", "Ravi Traders", "33AADCR1111M1Z9");
        // Its odd amounts, 999 and 99, would show up at once in the totals if cancelled invoices
        // were counted.
        b.invoice("CAN-" + tag, day, "domestic", "INR", 1.0, 999, 0, 0, 99, "cancelled");
        note("credit", "sales", ("CN-" + tag).c_str(), day.c_str(), 100, 9, 9, 0);
        int64_t ka = b.supplier("Kumar Yarns " + tag, "29ABCDE1234F1Z5");
        int64_t pe = b.purchase_entry("KY-" + tag, "P-" + tag, day, ka, 1000, 0, 0, 180);
        // A second, untaxed line on the same purchase. The supplier is in state 29, so its 400
        // belongs to the interstate figure of table 5 and adds no credit.
        exec("INSERT INTO purchase_entry_items (purchase_id, description, quantity, rate, taxable, cgst, sgst, igst) "
             "VALUES (?, 'Samples', 1, 400, 400, 0, 0, 0)",
             {pe});
        // 10 units at 100 make 1000, and 9 % each gives 90 of CGST and 90 of SGST.
        b.purchase_bill("PB-" + tag, day, std::nullopt, "Local Dyes", "33AAFCL3333P1Z5", 10, 100, 0,
                        R"([{"name":"CGST","rate":9},{"name":"SGST","rate":9}])");
        b.purchase_bill("PBUSD-" + tag, day, std::nullopt, "Dollar Mills", "", 1, 500, 0, "[]", "USD");
        note("debit", "purchase", ("DN-" + tag).c_str(), day.c_str(), 100, 0, 0, 18);
    }
    int64_t company_id = 0;
};

TEST_F(Gstr3bData, EveryTableOfAMonth) {
    seed_month("2026-04");
    Gstr3bResult r = gstr3b(*srv().db(), company(), "2026-04");
    EXPECT_EQ(r.label, "April 2026");
    EXPECT_EQ(r.start, "2026-04-01");
    EXPECT_EQ(r.end, "2026-04-30");
    // 3.1(a): the domestic lines less the sales credit note.
    EXPECT_EQ(r.outward.taxable, d("1600"));
    // Taxable value is 1000 + 500 + 200 - 100 = 1600. IGST is 90 + 36 = 126, and CGST and SGST are
    // 90 - 9 = 81 each.
    EXPECT_EQ(r.outward.igst, d("126"));
    EXPECT_EQ(r.outward.cgst, d("81"));
    EXPECT_EQ(r.outward.sgst, d("81"));
    // 3.1(b): the export at its saved rate; (c) the untaxed line.
    EXPECT_EQ(r.zero_rated.taxable, d("8000"));
    EXPECT_EQ(r.zero_rated.igst, d("1440"));
    EXPECT_EQ(r.nil_rated, d("300"));
    // 3.2: only the unregistered buyer in another state.
    ASSERT_EQ(r.unregistered.size(), 1u);
    EXPECT_EQ(r.unregistered[0].pos, "29");
    EXPECT_EQ(r.unregistered[0].taxable, d("500"));
    EXPECT_EQ(r.unregistered[0].igst, d("90"));
    // 4: the purchases less the debit note; 5: the untaxed line of a supplier in another state.
    EXPECT_EQ(r.itc.igst, d("162"));
    // The purchase bill alone gives the CGST and SGST credit; the IGST above is 180 from the entry
    // less 18 from the debit note.
    EXPECT_EQ(r.itc.cgst, d("90"));
    EXPECT_EQ(r.itc.sgst, d("90"));
    EXPECT_EQ(r.itc_total, d("342"));
    EXPECT_EQ(r.nil_inward.inter, d("400"));
    EXPECT_EQ(r.nil_inward.intra, d("0"));
    // 6.1: exports with IGST add to the IGST payable; the credit left over pays IGST.
    EXPECT_EQ(r.liability.igst, d("1566"));
    // IGST is 126 + 1440 = 1566, and with 81 each of CGST and SGST the total is 1728.
    EXPECT_EQ(r.liability_total, d("1728"));
    // The first name is the credit being spent and the second the tax it pays: used.cgst.igst is
    // CGST credit paying IGST. CGST credit of 90 covers its own 81 first and the remaining 9 goes
    // to IGST, and likewise for SGST.
    EXPECT_EQ(r.used.igst.igst, d("162"));
    EXPECT_EQ(r.used.cgst.cgst, d("81"));
    EXPECT_EQ(r.used.cgst.igst, d("9"));
    EXPECT_EQ(r.used.sgst.sgst, d("81"));
    EXPECT_EQ(r.used.sgst.igst, d("9"));
    // 1566 - 162 - 9 - 9 = 1386 is left to pay in cash.
    EXPECT_EQ(r.cash.igst, d("1386"));
    EXPECT_TRUE(r.cash.cgst.is_zero());
    EXPECT_EQ(r.net_payable, d("1386"));
    EXPECT_TRUE(r.carry_forward.igst.is_zero() && r.carry_forward.cgst.is_zero() && r.carry_forward.sgst.is_zero());
    // The cancelled invoice is not among the five sales, nor the dollar bill among the two
    // purchases.
    EXPECT_EQ(r.counts.sales, 5);
    EXPECT_EQ(r.counts.purchases, 2);
    EXPECT_EQ(r.counts.notes, 2);
    // The foreign purchase is named rather than silently missing from the credit.
    EXPECT_EQ(r.skipped, std::vector<std::string>{"Purchase bill PBUSD-2026-04 (USD): left out"});
    // The fixture's lines carry no HSN, which GSTR-1 counts as an error.
    EXPECT_EQ(r.problems,
              std::vector<std::string>{
                  "There are problems in the sales that GSTR-1 shows too: fix them first (GSTR-1 page)."});

    // ordered_json keeps the keys as written, so the comparison below checks their order too. The
    // default json type would sort them.
    const auto p = nlohmann::ordered_json::parse(gstr3b_payload(company(), r));
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"gstin", "ret_period", "sup_details", "inter_sup", "itc_elg",
                                              "inward_sup", "intr_ltfee"}));
    EXPECT_EQ(p["ret_period"], "042026");
    // Comparing the dumped text also fixes how numbers are written: computed amounts as 1600.0,
    // the unused cess as a plain 0.
    EXPECT_EQ(p["sup_details"]["osup_det"].dump(), R"({"txval":1600.0,"iamt":126.0,"camt":81.0,"samt":81.0,"csamt":0})");
    EXPECT_EQ(p["sup_details"]["osup_zero"]["iamt"], 1440.0);
    EXPECT_TRUE(p["sup_details"]["isup_rev"]["txval"].is_number_integer());
    EXPECT_EQ(p["inter_sup"]["unreg_details"].dump(), R"([{"pos":"29","txval":500.0,"iamt":90.0}])");
    EXPECT_EQ(p["itc_elg"]["itc_avl"][0]["ty"], "OTH");
    EXPECT_EQ(p["itc_elg"]["itc_net"]["iamt"], 162.0);
    EXPECT_EQ(p["inward_sup"]["isup_details"][0].dump(), R"({"ty":"GST","inter":400.0,"intra":0.0})");
}

TEST_F(Gstr3bData, CreditNotesLargerThanTheSalesRaiseTheFirstCredit) {
    auto db = srv().db();
    test::SummaryBills b{*db, company_id};
    // The month has no sale at all, only this note and one purchase, so the output tax falls below
    // zero.
    note("credit", "sales", "CN-9", "2026-06-05", 100, 9, 9, 0);
    int64_t ka = b.supplier("Kumar Yarns", "29ABCDE1234F1Z5");
    b.purchase_entry("KY-9", "P-9", "2026-06-06", ka, 250, 0, 0, 50);
    Gstr3bResult r = gstr3b(*db, company(), "2026-06");
    EXPECT_EQ(r.outward.taxable, d("-100"));
    EXPECT_EQ(r.liability.cgst, d("-9"));
    EXPECT_EQ(r.liability.sgst, d("-9"));
    // The IGST credit meets the negative CGST and SGST first and grows by both.
    EXPECT_EQ(r.used.igst.igst, d("0"));
    EXPECT_EQ(r.used.igst.cgst, d("-9"));
    EXPECT_EQ(r.used.igst.sgst, d("-9"));
    // Paying -9 twice adds to the credit instead of using it: 50 + 9 + 9 = 68. Nothing is payable,
    // and the negative tax is not lost.
    EXPECT_EQ(r.carry_forward.igst, d("68"));
    EXPECT_EQ(r.net_payable, d("0"));
    EXPECT_TRUE(r.problems.empty()) << "no sales document, nothing for GSTR-1 to object to";
    EXPECT_TRUE(r.skipped.empty());
}

TEST_F(Gstr3bData, EqualsTheBooksGstLedgersForTheMonth) {
    seed_month("2026-04");
    seed_month("2026-05");  // another month in the books must not count
    auto db = srv().db();
    // Posts the seeded documents to the ledgers; it has to run after the seeding and before the
    // query below, which reads only posted vouchers.
    accounting::sync(*db, company_id, true, srv().data_dir());
    Gstr3bResult r = gstr3b(*db, company(), "2026-04");
    std::map<std::string, Decimal> ledger;
    // TOTAL gives a floating-point sum, so it is rounded to paise before the exact comparison with
    // Decimal values. The date range keeps out May, whose equal amounts would otherwise double
    // each ledger.
    for (const Row& row : db->query(
             "SELECT l.code, TOTAL(e.amount) AS s FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id "
             "JOIN acc_ledgers l ON l.id = e.ledger_id WHERE v.company_id = ? AND v.vdate >= '2026-04-01' "
             "AND v.vdate <= '2026-04-30' GROUP BY l.code",
             {company_id}))
        ledger[row.s("code")] = Decimal::from_double(row.d("s")).round(2, Rounding::half_even);
    // Output tax is credited (negative), input credit debited.
    EXPECT_EQ(r.liability.igst, -ledger["out_igst"]);
    EXPECT_EQ(r.liability.cgst, -ledger["out_cgst"]);
    EXPECT_EQ(r.liability.sgst, -ledger["out_sgst"]);
    EXPECT_EQ(r.itc.igst, ledger["in_igst"]);
    EXPECT_EQ(r.itc.cgst, ledger["in_cgst"]);
    EXPECT_EQ(r.itc.sgst, ledger["in_sgst"]);
}

TEST_F(Gstr3bData, Gstr9AddsTheTwelveMonthsOfTheYear) {
    // The first and the last month of the year 2025-26, so a range that is one month short at
    // either end loses half of the totals.
    seed_month("2025-04");
    seed_month("2026-03");
    seed_month("2026-04");  // the next financial year
    auto db = srv().db();
    // This copy keeps the GSTIN when the test clears it in the database further down.
    const Row c = company();
    Gstr3bResult a = gstr3b(*db, c, "2025-04"), b = gstr3b(*db, c, "2026-03");
    Gstr9Result g = gstr9(*db, c, "2025-26");
    EXPECT_EQ(g.fy, "2025-26");
    // Months without documents count too: only two of the twelve have any.
    EXPECT_EQ(g.months, 12);
    EXPECT_EQ(g.outward.taxable, a.outward.taxable + b.outward.taxable);
    // Twice the monthly figures: 81, 1440, 300, 162 and 1566 become 162, 2880, 600, 324 and 3132.
    EXPECT_EQ(g.outward.cgst, d("162"));
    EXPECT_EQ(g.zero_rated.igst, d("2880"));
    EXPECT_EQ(g.nil_rated, d("600"));
    EXPECT_EQ(g.itc.igst, d("324"));
    EXPECT_EQ(g.liability.igst, d("3132"));
    EXPECT_EQ(g.turnover, d("19800"));  // (1600 + 8000 + 300) x 2
    // A month seeded like this reports the GSTR-1 problem in its own result; the yearly result
    // does not carry it over.
    EXPECT_TRUE(g.problems.empty());
    const auto p = nlohmann::ordered_json::parse(g.payload);
    EXPECT_EQ(p["gstin"], "33AAFCA1111N1Z1");
    // The year is named by its last month, March 2026.
    EXPECT_EQ(p["fp"], "032026");
    EXPECT_EQ(p["gt"], 19800.0);
    EXPECT_EQ(p["table9"].dump(), R"({"iamt":3132.0,"camt":162.0,"samt":162.0})");
    // Credit over all three taxes: 342 a month, twice.
    EXPECT_EQ(p["totals"]["itc_availed"], 684.0);

    exec("UPDATE companies SET gst = '' WHERE id = ?", {company_id});
    // A missing GSTIN is reported as a problem and the return is still computed. company() is
    // called again here because c still holds the old value.
    EXPECT_EQ(gstr9(*db, company(), "2025-26").problems,
              std::vector<std::string>{"Your own GSTIN is missing (Settings)."});
    // The year must be written in the short form "2025-26"; another form throws instead of giving
    // an empty return.
    EXPECT_THROW(gstr9(*db, c, "2025-2026"), std::invalid_argument);
}

}  // namespace
}  // namespace vl::gst
