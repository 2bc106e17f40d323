// The monthly GST summary on a real billing.db: the worked values, the bills
// left out and named, the rounding order, and the months refused.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/schema/init_db.h"
#include "gst/summary/gst_summary.h"
#include "tests/gst/summary/summary_fixture.h"
#include "tests/support/temp_dir.h"

namespace vl::gst {
namespace {

// Fills a new billing.db with bills through SummaryBills, runs monthly() on it and compares the
// returned sides, bills, differences and skipped list with values worked by hand. Each fixture
// test gets its own database file with two companies, so bills of one test cannot reach another.
// The amounts come back unrounded; s() rounds them to two places, ties to even, only when they are
// compared, and heads() lines them up as taxable, CGST, SGST, IGST and total tax. The last test
// needs no database and feeds raw tax text straight to tax_rows() and split_legacy().
std::string s(const Decimal& d) { return d.to_fixed(2, Rounding::half_even); }

class MonthlySummary : public ::testing::Test {
protected:
    void SetUp() override {
        const auto file = dir.path() / "billing.db";
        // The tables have to exist before the inserts below, so the file is laid out first and
        // connected to afterwards.
        init_db(file, {}, fresh_layout_image());
        db = Db::connect(file.string());
        Transaction tx(*db);
        db->execute("INSERT INTO users (name, email, password_hash) VALUES ('Owner', 'owner@example.com', 'x')");
        // Each id is read right after its insert, because the next insert replaces the value
        // last_insert_id() returns.
        int64_t user = db->last_insert_id();
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, 'Acme Exports')", {user});
        company = db->last_insert_id();
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, 'Other Company')", {user});
        other = db->last_insert_id();
        tx.commit();
        // Created here and not as a plain member because it needs the open database and the
        // company id, which exist only now.
        bills = std::make_unique<test::SummaryBills>(test::SummaryBills{*db, company});
    }
    std::vector<std::string> heads(const SummarySide& side) {
        return {s(side.taxable), s(side.cgst), s(side.sgst), s(side.igst), s(side.tax)};
    }
    // The same five values in the same order as for a side, so bills and sides can be compared
    // with the same kind of list.
    std::vector<std::string> heads(const SummaryBill& b) {
        return {s(b.taxable), s(b.cgst), s(b.sgst), s(b.igst), s(b.tax)};
    }
    using Heads = std::vector<std::string>;

    // The order of these members matters: they are destroyed from last to first, so bills goes
    // before the database it was built on, and the connection closes before the directory that
    // holds its file goes.
    test::TempDir dir;
    std::unique_ptr<Db> db;
    int64_t company = 0, other = 0;
    std::unique_ptr<test::SummaryBills> bills;
};

TEST_F(MonthlySummary, AnEmptyMonthIsAllZeros) {
    MonthlyGstSummary m = monthly(*db, company, "2026-11");
    EXPECT_EQ(m.month, "2026-11");
    EXPECT_EQ(m.label, "November 2026");
    EXPECT_EQ(m.start, "2026-11-01");
    // The end is the month's last day itself, not the first day of the next month.
    EXPECT_EQ(m.end, "2026-11-30");
    EXPECT_EQ(heads(m.sales), (Heads{"0.00", "0.00", "0.00", "0.00", "0.00"}));
    EXPECT_EQ(heads(m.purchases), (Heads{"0.00", "0.00", "0.00", "0.00", "0.00"}));
    EXPECT_TRUE(m.sales.bills.empty());
    EXPECT_TRUE(m.purchases.bills.empty());
    EXPECT_EQ(s(m.difference.tax), "0.00");
    EXPECT_TRUE(m.skipped.empty());
}

TEST_F(MonthlySummary, WorkedValuesOfEveryBillFamily) {
    int64_t ravi = bills->customer("Ravi Traders", "33AADCR1111M1Z9");
    int64_t yarn = bills->supplier("Kumar Yarns", "33AAFCK2222N1Z1");
    // An export invoice in USD at 83.25: 1000 of goods, no tax.
    bills->invoice("EXP/1/26-27", "2026-11-03", "export", "USD", 83.25, 1000, 0, 0, 0);
    // The same without a saved rate, and one at rate 0: left out and named.
    bills->invoice("EXP/2/26-27", "2026-11-04", "export", "USD", Value(), 500, 0, 0, 0);
    // A rate of 0 is treated like a missing one. Multiplying by it would instead list the bill
    // with a taxable value of 0.00.
    bills->invoice("EXP/3/26-27", "2026-11-05", "export", "EUR", 0.0, 500, 0, 0, 0);
    // A domestic tax invoice with an empty currency counts as rupees.
    bills->invoice("TN/1/26-27", "2026-11-06", "domestic", "", 1.0, 1000, 0, 0, 180, "unpaid", "Meena Stores",
                   "29AABCM5678B1Z2");
    // A legacy sales bill: 10 x 100 + 50, CGST 9 and SGST 9.
    bills->legacy_sales_bill("SB/1", "2026-11-07", ravi, 10, 100, 50,
                             R"([{"name":"CGST","rate":9},{"name":"SGST","rate":9}])");
    // UTGST counts as IGST; a rate typed as text is ignored.
    bills->legacy_sales_bill("SB/2", "2026-11-08", ravi, 1, 200, 0,
                             R"([{"name":"UTGST","rate":9},{"name":"cgst","rate":"9"},{"name":"Cess","rate":1.5}])");
    // The 2.5 figures are tax amounts in money, not percentages, unlike the rates in the JSON of
    // the legacy bills above.
    bills->sales_bill("SB/3", "2026-11-09", ravi, 100, 2.5, 2.5, 0);
    bills->sales_bill("SB/4", "2026-11-09", ravi, 100, 0, 0, 18, "USD");
    bills->purchase_entry("KY/77", "PUR/1/26-27", "2026-11-10", yarn, 2000, 180, 180, 0);
    bills->purchase_entry("KY/78", "PUR/2/26-27", "2026-11-10", yarn, 2000, 0, 0, 360, "EUR");
    // No supplier is linked, so the name and GSTIN typed on the bill are the ones expected back.
    // The value is 2 x 250 = 500 and 12% of it is 60.
    bills->purchase_bill("PB/1", "2026-11-11", std::nullopt, "Loose Supplier", "33AAACL3333P1Z2", 2, 250, 0,
                         R"([{"name":"IGST","rate":12}])");
    bills->purchase_bill("PB/2", "2026-11-12", yarn, "Old name", "", 1, 100, 0, R"([{"name":"IGST","rate":5}])", "USD");

    MonthlyGstSummary m = monthly(*db, company, "2026-11");
    // Invoices first, then sales bills, each by date.
    ASSERT_EQ(m.sales.bills.size(), 5u);
    EXPECT_EQ(m.sales.bills[0].number, "EXP/1/26-27");
    EXPECT_EQ(m.sales.bills[0].kind, "Export invoice");
    // 1000 x 83.25 = 83,250: the bill is reported in rupees, not in its own currency.
    EXPECT_EQ(heads(m.sales.bills[0]), (Heads{"83250.00", "0.00", "0.00", "0.00", "0.00"}));
    EXPECT_EQ(m.sales.bills[1].kind, "Tax invoice");
    EXPECT_EQ(m.sales.bills[1].gstin, "29AABCM5678B1Z2");
    EXPECT_EQ(heads(m.sales.bills[1]), (Heads{"1000.00", "0.00", "0.00", "180.00", "180.00"}));
    EXPECT_EQ(m.sales.bills[2].kind, "Sales bill");
    EXPECT_EQ(m.sales.bills[2].party, "Ravi Traders");
    EXPECT_EQ(m.sales.bills[2].gstin, "33AADCR1111M1Z9");
    // The 50 of other charges is taxed too: 9% of 1,050 is 94.50 for each head, where 9% of the
    // goods alone would be 90.
    EXPECT_EQ(heads(m.sales.bills[2]), (Heads{"1050.00", "94.50", "94.50", "0.00", "189.00"}));
    // UTGST gives 18.00 and Cess at 1.5% gives 3.00; both land in IGST, making 21.00. The cgst row
    // adds nothing because its rate is a string.
    EXPECT_EQ(heads(m.sales.bills[3]), (Heads{"200.00", "0.00", "0.00", "21.00", "21.00"}));
    EXPECT_EQ(heads(m.sales.bills[4]), (Heads{"100.00", "2.50", "2.50", "0.00", "5.00"}));
    // Taxable is 83,250 + 1,000 + 1,050 + 200 + 100, CGST and SGST are 94.50 + 2.50 each, and IGST
    // is 180 + 21. The bills left out add nothing.
    EXPECT_EQ(heads(m.sales), (Heads{"85600.00", "97.00", "97.00", "201.00", "395.00"}));
    ASSERT_EQ(m.purchases.bills.size(), 2u);
    EXPECT_EQ(m.purchases.bills[0].kind, "Purchase");
    // The number is the supplier's own bill number; the company's number for the entry is kept
    // apart in entry_no.
    EXPECT_EQ(m.purchases.bills[0].number, "KY/77");
    EXPECT_EQ(m.purchases.bills[0].entry_no, "PUR/1/26-27");
    EXPECT_EQ(m.purchases.bills[0].party, "Kumar Yarns");
    EXPECT_EQ(m.purchases.bills[1].kind, "Purchase bill");
    EXPECT_EQ(m.purchases.bills[1].party, "Loose Supplier");
    EXPECT_EQ(m.purchases.bills[1].gstin, "33AAACL3333P1Z2");
    EXPECT_EQ(heads(m.purchases.bills[1]), (Heads{"500.00", "0.00", "0.00", "60.00", "60.00"}));
    EXPECT_EQ(heads(m.purchases), (Heads{"2500.00", "180.00", "180.00", "60.00", "420.00"}));

    // The order is fixed as well: invoices, sales bills, purchases, then purchase bills. Only
    // invoices mention an exchange rate; the other kinds are left out for their foreign currency
    // alone.
    EXPECT_EQ(m.skipped, (std::vector<std::string>{"Invoice EXP/2/26-27 (USD, no saved exchange rate)",
                                                   "Invoice EXP/3/26-27 (EUR, no saved exchange rate)",
                                                   "Sales bill SB/4 (USD)", "Purchase KY/78 (EUR)",
                                                   "Purchase bill PB/2 (USD)"}));
}

TEST_F(MonthlySummary, SidesAndDifference) {
    int64_t ravi = bills->customer("Ravi Traders");
    int64_t yarn = bills->supplier("Kumar Yarns", "33AAFCK2222N1Z1");
    bills->sales_bill("SB/1", "2026-11-02", ravi, 1000, 90, 90, 0);
    bills->invoice("TN/1/26-27", "2026-11-03", "domestic", "INR", 1.0, 500, 0, 0, 90);
    bills->purchase_entry("KY/1", "", "2026-11-04", yarn, 3000, 270, 270, 0);
    // The bill's own name differs and its GSTIN is empty, so the checks below can tell whether the
    // values came from the linked supplier.
    bills->purchase_bill("PB/1", "2026-11-05", yarn, "Old name", "", 1, 1000, 0, R"([{"name":"IGST","rate":18}])");

    MonthlyGstSummary m = monthly(*db, company, "2026-11");
    EXPECT_EQ(heads(m.sales), (Heads{"1500.00", "90.00", "90.00", "90.00", "270.00"}));
    EXPECT_EQ(heads(m.purchases), (Heads{"4000.00", "270.00", "270.00", "180.00", "720.00"}));
    // The linked supplier's name and GSTIN win over the bill's own.
    EXPECT_EQ(m.purchases.bills[1].party, "Kumar Yarns");
    EXPECT_EQ(m.purchases.bills[1].gstin, "33AAFCK2222N1Z1");
    // More credit than tax: negative.
    EXPECT_EQ(s(m.difference.cgst), "-180.00");
    EXPECT_EQ(s(m.difference.sgst), "-180.00");
    EXPECT_EQ(s(m.difference.igst), "-90.00");
    // Sales less purchases: 270 - 720 = -450, which is also the sum of the three heads, -180 - 180
    // - 90.
    EXPECT_EQ(s(m.difference.tax), "-450.00");
}

TEST_F(MonthlySummary, SidesAreRoundedFromTheUnroundedBills) {
    // Three purchase bills of 0.40 at CGST 1%: 0.004 each. Each bill shows
    // 0.00; the side adds 0.012 and shows 0.01.
    for (const char* no : {"PB/1", "PB/2", "PB/3"})
        bills->purchase_bill(no, "2026-11-05", std::nullopt, "Loose Supplier", "", 1, 0.4, 0,
                             R"([{"name":"CGST","rate":1}])");
    // A tie goes to the even digit: 0.125 -> 0.12, 0.135 -> 0.14.
    bills->invoice("TN/1/26-27", "2026-11-03", "domestic", "INR", 1.0, 0.125, 0, 0, 0.135);
    MonthlyGstSummary m = monthly(*db, company, "2026-11");
    for (const auto& b : m.purchases.bills) EXPECT_EQ(s(b.cgst), "0.00");
    // Adding the bills after rounding would give 0.00 here, so this line is what proves that the
    // side is summed first and rounded last.
    EXPECT_EQ(s(m.purchases.cgst), "0.01");
    EXPECT_EQ(s(m.purchases.tax), "0.01");
    // The taxable value is the telling one: rounding halves up would make 0.125 into 0.13, while
    // 0.135 becomes 0.14 under either rule.
    EXPECT_EQ(heads(m.sales.bills[0]), (Heads{"0.12", "0.00", "0.00", "0.14", "0.14"}));
}

TEST_F(MonthlySummary, CancelledOtherMonthsAndOtherCompaniesAreNeitherCountedNorNamed) {
    int64_t ravi = bills->customer("Ravi Traders");
    bills->invoice("TN/1/26-27", "2026-11-03", "domestic", "INR", 1.0, 500, 0, 0, 90, "cancelled");
    // This one also lacks a rate, which would put a live invoice on the skipped list; being
    // cancelled has to win, so it is not named either.
    bills->invoice("EXP/1/26-27", "2026-11-03", "export", "USD", Value(), 500, 0, 0, 0, "cancelled");
    bills->sales_bill("SB/1", "2026-11-02", ravi, 1000, 90, 90, 0, "INR", "cancelled");
    bills->purchase_bill("PB/1", "2026-11-05", std::nullopt, "X", "", 1, 1000, 0, R"([{"name":"IGST","rate":18}])",
                         "USD", "cancelled");
    // The two dates lie just outside the month on either side, so a bound that is off by one day
    // would let one of them in.
    bills->invoice("TN/2/26-27", "2026-10-31", "domestic", "INR", 1.0, 500, 0, 0, 90);
    bills->invoice("TN/3/26-27", "2026-12-01", "domestic", "INR", 1.0, 500, 0, 0, 90);
    test::SummaryBills theirs{*db, other};
    theirs.invoice("TN/9/26-27", "2026-11-10", "domestic", "INR", 1.0, 500, 0, 0, 90);

    MonthlyGstSummary m = monthly(*db, company, "2026-11");
    EXPECT_TRUE(m.sales.bills.empty());
    EXPECT_TRUE(m.purchases.bills.empty());
    EXPECT_TRUE(m.skipped.empty());
    EXPECT_EQ(s(m.sales.tax), "0.00");
    // The last day of the month is in it.
    bills->invoice("TN/4/26-27", "2026-11-30", "domestic", "INR", 1.0, 100, 0, 0, 18);
    // November 30 equals the month's end date, so this fails if the end is compared as exclusive.
    EXPECT_EQ(monthly(*db, company, "2026-11").sales.bills.size(), 1u);
}

TEST_F(MonthlySummary, MonthsThatAreNotRealAreRefused) {
    // An empty month is refused here, although the page takes it as the current month. "2026-Q1"
    // has the right length and dash, so checking the shape alone would not catch it.
    for (const char* bad : {"2026-13", "2026-1", "2026-00", "", "2026-Q1", "2026-11-01", "11-2026"})
        EXPECT_THROW(monthly(*db, company, bad), std::invalid_argument) << bad;
    // 2028 is a leap year; 2100 divides by 100 but not by 400, so its February has 28 days.
    EXPECT_EQ(month_bounds("2028-02").end, "2028-02-29");
    EXPECT_EQ(month_bounds("2100-02").end, "2100-02-28");
    EXPECT_EQ(month_bounds("2026-12").label, "December 2026");
}

TEST(TypedTaxRows, OnlyObjectsWithANumericRateCount) {
    struct Case {
        const char* raw;
        size_t rows;
    };
    // Text that cannot be used gives no rows instead of an exception, and so does a lone object
    // outside an array. The rate must be a JSON number: "9", true and null are dropped. A name is
    // not required, so {"rate":5} counts.
    const Case cases[] = {{"", 0},
                          {"not json", 0},
                          {R"({"name":"CGST","rate":9})", 0},
                          {R"([{"name":"CGST","rate":9},{"name":"SGST","rate":9.5}])", 2},
                          {R"([{"name":"CGST","rate":"9"},{"name":"X"},3,{"rate":true},{"rate":null}])", 0},
                          {R"([{"rate":5}])", 1}};
    for (const auto& c : cases) EXPECT_EQ(tax_rows(c.raw).size(), c.rows) << c.raw;
    // Names need not match exactly: "Cgst 9%" and "sgst" still find their heads. On 1,000, UTGST
    // at 9% and Cess at 1% both fall to IGST, 90 + 10 = 100.
    TaxHeads h = split_legacy(Decimal(1000), tax_rows(R"([{"name":"Cgst 9%","rate":9},{"name":"sgst","rate":9},)"
                                                         R"({"name":"UTGST","rate":9},{"name":"Cess","rate":1}])"));
    EXPECT_EQ(s(h.cgst), "90.00");
    EXPECT_EQ(s(h.sgst), "90.00");
    EXPECT_EQ(s(h.igst), "100.00");
}

}  // namespace
}  // namespace vl::gst
