// Customer risk: the credit days read from payment terms, the score's
// arithmetic with its caps and ties to the even point, the groups of buyers
// without a customer record, the report and the badges on the pages that
// show customers.
#include <gtest/gtest.h>

#include "exports/risk/risk.h"
#include "tests/exports/export_fixture.h"
#include "tests/support/rows.h"

using namespace vl;
using namespace vl::test;
using namespace vl::exports;

namespace {

// Checks how payment terms become credit days, and how those days, the bills and their payments
// become a customer's score, level and tips. The first test works on bare rows; the scoring tests
// put customers, invoices and payments in the server's database and call customer_risk with a
// fixed date, so the days past due are the same whenever they run. The page test passes no date,
// so it uses bills from early 2025 that stay long overdue. Expected scores are plain numbers, so a
// changed weight or cap fails a named case.
TEST(ExportRisk, CreditDaysComeFromThePaymentTerms) {
    struct Case {
        const char *terms, *type, *currency;
        int days;
    };
    // A count needs its unit: "Net 45" has none and falls back to 30 days for the domestic rupee
    // bill and 60 for the export one, and a domestic dollar bill without terms also gets 60.
    // Counts of 1 and 365 are taken while 0, 500 and 1500 fall back. In "45 dollars" the d belongs
    // to a longer word and is no unit, and of two counts the first wins.
    const Case cases[] = {
        {"60 days", "export", "USD", 60},      {"D.A 90 DAYS", "export", "USD", 90}, {"45d", "export", "USD", 45},
        {"Net 45", "export", "USD", 60},       {"Net 45", "domestic", "INR", 30},    {"500 days", "export", "USD", 60},
        {"0 days", "domestic", "INR", 30},     {"1 day", "domestic", "INR", 1},      {"365days", "export", "USD", 365},
        {"45 dollars", "export", "USD", 60},   {"1500 days", "export", "USD", 60},   {"", "domestic", "USD", 60},
        {"pay in 30 Days or 60 days", "export", "USD", 30},
    };
    for (const auto& c : cases) {
        Row inv = make_row({{"payment_terms", c.terms}, {"invoice_type", c.type}, {"currency", c.currency}});
        EXPECT_EQ(credit_days(inv), c.days) << c.terms;
    }
}

class Risk : public ExportTest {
protected:
    // Works out the whole company as of `today`, then picks one record. Groups of buyers without a
    // customer record have an empty customer_id, which equals no number, so they are passed over.
    RiskRecord record_of(int64_t customer_id, const std::string& today) {
        auto db = srv().db();
        auto all = customer_risk(*db, company_row(), *iso_date(today));
        for (const auto& [key, r] : all)
            if (r.customer_id == customer_id) return r;
        // A fatal check cannot be used in a function that returns a value, so the failure is noted
        // and the caller goes on with a default record.
        ADD_FAILURE() << "no record for customer " << customer_id;
        return {};
    }
    // The terms put the due date 30 days after `date`, and the rate of 1 keeps the amount as it is
    // in rupees.
    int64_t rupee_invoice(int64_t customer_id, const std::string& no, const std::string& date, double amount) {
        return invoice({.no = no, .date = date, .currency = "INR", .rate = 1.0, .type = "domestic", .amount = amount,
                        .customer_id = customer_id, .terms = "30 days"});
    }
};

TEST_F(Risk, TheScoreAddsUpAsTheTableSays) {
    // Today 2026-06-30; rupee invoices on 30 days' credit.
    int64_t buyer = customer("Meena Stores");
    int64_t late = rupee_invoice(buyer, "L1", "2026-01-01", 250);          // due 2026-01-31, paid 2026-02-10
    payment(late, 250, "2026-02-10");
    rupee_invoice(buyer, "O1", "2026-02-20", 500);                         // due 2026-03-22: 100 days past
    rupee_invoice(buyer, "O2", "2026-05-01", 250);                         // due 2026-05-31: 30 days past
    RiskRecord r = record_of(buyer, "2026-06-30");
    EXPECT_EQ(r.bills, 3);
    EXPECT_EQ(r.late, 1);
    EXPECT_EQ(r.overdue, 2);
    EXPECT_EQ(r.oldest, 100);
    // O1 and O2 are open, 500 + 250. L1 is paid, so it counts in the 1000 billed but not here.
    EXPECT_DOUBLE_EQ(r.outstanding.to_double(), 750);
    EXPECT_DOUBLE_EQ(r.billed.to_double(), 1000);
    // 100 - 10 - 30 - round(35 x 0.75 = 26.25) - 10.
    EXPECT_EQ(r.score, 24);
    EXPECT_EQ(r.level, "risky");
    // The comparison covers the order too: overdue bills, late payments, then the unpaid share,
    // which at 0.75 is over half.
    EXPECT_EQ(r.tips, (std::vector<std::string>{
                          "2 bill(s) overdue, the oldest by 100 days - collect before the next shipment.",
                          "Paid late once - keep an eye on the due date.",
                          "More than half of the billed amount is still unpaid - ask for part advance."}));
}

// A late payment costs 10 up to 40, an overdue bill 15 up to 45, and the unpaid share 35 times its
// value. In the first case the share gives 17.5, a tie that goes to the even 18, so 100 - 10 - 30
// - 18 - 10 = 32. In "everything at once" 40 + 45 + 32 is already past 100, and the score stops at
// 0.
TEST_F(Risk, CapsTiesAndLevelsAreAsWritten) {
    struct Case {
        const char* name;
        int late, overdue;
        double outstanding, billed;
        int oldest;
        int score;
        const char* level;
    };
    // Each buyer has bills of rupees on 30 days' credit, looked at on
    // 2026-06-30: `late` bills of 10 paid late, `overdue` open bills sharing
    // `outstanding` (the first past due by `oldest` days, the rest by 10), or
    // one open bill not yet due, and the rest of `billed` paid on time.
    const Case cases[] = {
        {"the worked example", 1, 2, 500, 1000, 100, 32, "risky"},
        {"five late payments", 5, 0, 0, 1000, 0, 60, "watch"},
        {"three overdue bills reach the cap", 0, 3, 30, 1000, 10, 54, "watch"},
        {"a fourth costs nothing more", 0, 4, 40, 1000, 10, 54, "watch"},
        {"2.5 points go to the even 2", 0, 0, 75, 1050, 0, 98, "safe"},
        {"1.5 points go to 2", 0, 0, 45, 1050, 0, 98, "safe"},
        {"all unpaid", 0, 0, 1000, 1000, 0, 65, "watch"},
        {"everything at once", 9, 9, 900, 1000, 400, 0, "risky"},
        {"seventy is safe", 3, 0, 0, 1000, 0, 70, "safe"},
    };
    const Date today = *iso_date("2026-06-30");
    auto days_before = [&](int d) { return iso(std::chrono::sys_days(today) - std::chrono::days(d)); };
    // Counted outside the loop, so bill numbers do not repeat from one buyer to the next.
    int n = 0;
    for (const auto& c : cases) {
        int64_t buyer = customer(c.name);
        auto next = [&] { return "B/" + std::to_string(++n); };
        // Due 2026-01-31 and paid on 2026-03-01, so each is late but leaves nothing open.
        for (int i = 0; i < c.late; ++i) {
            int64_t id = rupee_invoice(buyer, next(), "2026-01-01", 10);
            payment(id, 10, "2026-03-01");
        }
        // The 30 days of credit are added to the age wanted: for `oldest` 100 the first bill is
        // dated 130 days back and the others 40.
        for (int i = 0; i < c.overdue; ++i)
            rupee_invoice(buyer, next(), days_before(30 + (i == 0 ? c.oldest : 10)), c.outstanding / c.overdue);
        // Due 2026-07-20, after the day looked at, so it adds to the unpaid share without being
        // overdue.
        if (c.overdue == 0 && c.outstanding > 0) rupee_invoice(buyer, next(), "2026-06-20", c.outstanding);
        // What is left after the open and the late bills, 1000 - 500 - 10 = 490 in the first case.
        // "all unpaid" leaves 0 and gets no such bill.
        const double on_time = c.billed - c.outstanding - 10 * c.late;
        if (on_time > 0) {
            int64_t id = rupee_invoice(buyer, next(), "2026-06-20", on_time);
            payment(id, on_time, "2026-06-21");
        }
        RiskRecord r = record_of(buyer, "2026-06-30");
        EXPECT_EQ(r.late, c.late) << c.name;
        EXPECT_EQ(r.overdue, c.overdue) << c.name;
        EXPECT_EQ(r.oldest, c.overdue ? c.oldest : 0) << c.name;
        EXPECT_DOUBLE_EQ(r.outstanding.to_double(), c.outstanding) << c.name;
        EXPECT_DOUBLE_EQ(r.billed.to_double(), c.billed) << c.name;
        // Three and four overdue bills both give 54: the count stops at 45, and the shares of 1.05
        // and 1.4 points both round to 1.
        EXPECT_EQ(r.score, c.score) << c.name;
        EXPECT_EQ(r.level, c.level) << c.name;
    }
}

TEST_F(Risk, BuyersWithoutACustomerRecordAreGroupedByName) {
    int64_t empty = customer("Quiet Buyer");
    invoice({.no = "N1", .date = "2026-01-01", .rate = 80.0, .amount = 100, .customer = "  Blue   Ocean LLC"});
    invoice({.no = "N2", .date = "2026-01-02", .rate = 80.0, .amount = 100, .customer = "blue ocean llc "});
    // A dollar invoice without a rate is counted and can be overdue, but adds no rupees.
    invoice({.no = "N3", .date = "2025-01-01", .amount = 300, .customer = "Blue Ocean LLC"});
    auto db = srv().db();
    auto all = customer_risk(*db, company_row(), *iso_date("2026-06-30"));
    auto rows = report_order(all);
    // The three spellings make one group, as case and extra spaces do not count. The customer
    // without bills still has a row.
    ASSERT_EQ(rows.size(), 2u);
    const RiskRecord& group = rows[0];
    EXPECT_EQ(group.name, "Blue Ocean LLC");
    EXPECT_FALSE(group.customer_id);
    EXPECT_EQ(group.bills, 3);
    EXPECT_EQ(group.overdue, 3);  // 60 days of credit, long gone
    // N1 and N2 only: 2 x 100 x 80. N3 has no rate, so its 300 dollars show up in foreign_open
    // instead.
    EXPECT_DOUBLE_EQ(group.billed.to_double(), 16000);
    EXPECT_DOUBLE_EQ(group.outstanding.to_double(), 16000);
    EXPECT_EQ(group.foreign_open, (std::map<std::string, double>{{"USD", 300}}));
    EXPECT_EQ(rows[1].customer_id, empty);
    EXPECT_EQ(rows[1].score, 100);
    EXPECT_EQ(rows[1].tips, std::vector<std::string>{"No bills yet."});
    EXPECT_EQ(rows[1].tip, "No bills yet.");
}

TEST_F(Risk, ALastRealisationAfterTheDueDateMakesABillLate) {
    int64_t buyer = customer("Late Realiser");
    // 60 days of credit: due 2026-03-02.
    int64_t id = invoice({.no = "LR", .date = "2026-01-01", .rate = 80.0, .amount = 100, .customer_id = buyer});
    payment(id, 50, "2026-01-15");
    // The payment came before the due date and this second half after it, so the later of the two
    // dates decides.
    realization(id, 50, 82, "2026-04-01");
    EXPECT_EQ(record_of(buyer, "2026-06-30").late, 1);
    EXPECT_EQ(record_of(buyer, "2026-06-30").tip, "Paid late once - keep an eye on the due date.");
}

TEST_F(Risk, TheReportAndTheBadgesShowTheScores) {
    int64_t risky = customer("Risky Traders");
    int64_t fine = customer("Fine Traders");
    // Three overdue bills cost 45, a wholly unpaid total 35 and their age 10, which leaves the 10
    // shown in the badge.
    for (int i = 0; i < 3; ++i) rupee_invoice(risky, "RT/" + std::to_string(i), "2025-01-01", 1000);
    auto c = as(owner, company);
    auto r = c.get("/customers/risk");
    ASSERT_EQ(r->status, 200);
    // The report puts the worse score first.
    EXPECT_LT(r->body.find("Risky Traders"), r->body.find("Fine Traders"));
    EXPECT_TRUE(has(r, "3 bill(s) overdue"));
    auto list = c.get("/customers");
    ASSERT_EQ(list->status, 200);
    EXPECT_TRUE(has(list, "<span class=\"risk risk-risky\">Risky 10</span>"));
    EXPECT_TRUE(has(list, "<span class=\"risk risk-safe\">Safe 100</span>"));
    // The buyer choice of the invoice form names only the buyers worth a look.
    auto form = c.get("/invoices/new");
    ASSERT_EQ(form->status, 200);
    EXPECT_TRUE(has(form, ">Risky Traders - Risky 10</option>"));
    EXPECT_TRUE(has(form, ">Fine Traders</option>"));
    // Staff cannot open the report.
    EXPECT_EQ(as(staff, company).get("/customers/risk")->status, 403);
    (void)fine;
}

}  // namespace
