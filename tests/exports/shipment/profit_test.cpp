// Benefits and costs through their forms, the profit per shipment worked out
// from the realisations, the split of the profit over products, and the
// exchange rows of the realisations.
#include <gtest/gtest.h>

#include "core/money/money.h"
#include "exports/shipment/shipment.h"
#include "tests/exports/export_fixture.h"

using namespace vl;
using namespace vl::test;
using namespace vl::exports;

namespace {

// Drives the benefit and cost forms of export invoices over HTTP, then reads back what was stored
// and what the profit functions make of it. A test creates invoices through the fixture, posts
// with the helpers here, and compares the flashed sentence, the table rows and the computed
// Profit. Revenue is in rupees: a foreign amount is valued by its realisations' rates or else by
// the invoice's booked rate. The last test turns to exchange gain, which needs both of these rates
// at once.
class Shipment : public ExportTest {
protected:
    // Posts a section's form as the owner; answers the flashed sentences. A
    // save goes back to the page; a refusal is answered with the page itself.
    std::string post(int64_t iid, const std::string& section, httplib::Params fields, bool saved = true) {
        auto c = as(owner, company);
        auto r = c.post_form("/exports/" + std::to_string(iid) + "/" + section, fields);
        EXPECT_EQ(r->status, saved ? 302 : 200) << section;
        return said_text(c, r);
    }
    // The amounts left blank count as zero: goods of 40000 alone give a cost of 40000.
    httplib::Params costs(const std::string& goods, const std::string& freight = "", const std::string& bank = "") {
        return {{"goods", goods}, {"freight", freight}, {"insurance", ""}, {"cha", ""},
                {"transport", ""}, {"bank", bank},       {"other", ""},     {"notes", ""}};
    }
    Row inv(int64_t id) { return *srv().db()->query_one("SELECT * FROM invoices WHERE id = ?", {id}); }
    Profit profit(int64_t id) {
        auto db = srv().db();
        return profit_for(*db, inv(id));
    }
};

TEST_F(Shipment, AmountsAreReadAsTheOwnerTypesThem) {
    int64_t iid = invoice({.rate = 83.0});
    struct Case {
        const char *rodtep, *status, *said;
        // The rodtep value expected in the table after the post, so a refused case repeats what
        // the last accepted one left there.
        double stored;
    };
    // The cases share one invoice and run in order. The third stores 7.0, and the five refusals
    // after it must leave that 7.0 untouched.
    const Case cases[] = {
        {"1,250.50", "claimed", "Export benefits saved.", 1250.50},
        {"", "received", "Export benefits saved.", 0},
        {" 7.005 ", "pending", "Export benefits saved.", 7.0},  // the double nearest 7.005 lies below it
        {"-5", "claimed", "Amounts must be zero or more.", 7.0},
        {"1e13", "claimed", "Amounts must be zero or more.", 7.0},
        {"nan", "claimed", "Amounts must be zero or more.", 7.0},
        {"abc", "claimed", "Enter amounts as numbers, for example 1250.50.", 7.0},
        {"1", "maybe", "Choose Pending, Claimed or Received.", 7.0},
    };
    for (const auto& cs : cases) {
        const bool saved = std::string_view(cs.said) == "Export benefits saved.";
        const httplib::Params form = {
            {"rodtep", cs.rodtep}, {"drawback", "100"}, {"status", cs.status}, {"notes", "  shipped  late "}};
        EXPECT_EQ(post(iid, "benefits", form, saved), std::string("[") + cs.said + "]") << cs.rodtep;
        auto row = srv().db()->query_one("SELECT * FROM export_benefits WHERE invoice_id = ?", {iid});
        // The first case is a save, so a row exists from then on, even when a later post is
        // refused.
        ASSERT_TRUE(row);
        EXPECT_DOUBLE_EQ(row->d("rodtep"), cs.stored) << cs.rodtep;
    }
    auto db = srv().db();
    // The status is still that of the third case: the refusals sent "claimed" or "maybe", and
    // neither reached the row. The notes lose their outer blanks, and the double blank inside
    // becomes one.
    BenefitRow b = benefit_row(*db, inv(iid));
    EXPECT_EQ(b.status, "pending");
    EXPECT_EQ(b.notes, "shipped late");
    EXPECT_TRUE(b.saved);
}

TEST_F(Shipment, ProfitIsWorkedOutInRupeesFromWhatWasRealised) {
    struct Case {
        const char* name;
        InvoiceSpec spec;
        std::vector<std::pair<double, double>> realised;  // amount, rate
        double cost;
        // Empty when the rupee value cannot be known, which differs from a value of zero.
        std::optional<double> revenue, profit_value, pct;
        const char* basis;
    };
    // In the third case the unrealised 500 is valued at the 83 of the realised half: 1000 x 83 =
    // 83000, less 70000 is 13000, or 15.7% of revenue. In the fourth the booked 80 plays no part:
    // 400 x 84 + 600 x 85 = 84600.
    const Case cases[] = {
        {"rupee invoice, nothing realised", {.no = "R1", .currency = "INR", .amount = 50000}, {}, 40000, 50000, 10000, 20.0,
         "invoice rate"},
        {"dollars without a rate", {.no = "R2", .amount = 1000}, {}, 40000, std::nullopt, std::nullopt, std::nullopt,
         "invoice rate"},
        {"half realised at 83, no booked rate", {.no = "R3", .amount = 1000}, {{500, 83}}, 70000, 83000, 13000, 15.7,
         "partly realized"},
        {"fully realised whatever the booked rate", {.no = "R4", .rate = 80.0, .amount = 1000}, {{400, 84}, {600, 85}}, 0,
         84600, 84600, 100.0, "realized"},
        {"loss", {.no = "R5", .rate = 80.0, .amount = 100}, {}, 9000, 8000, -1000, -12.5, "invoice rate"},
    };
    for (const auto& cs : cases) {
        int64_t id = invoice(cs.spec);
        for (const auto& [amount, rate] : cs.realised) realization(id, amount, rate);
        // std::to_string writes six decimals, so the form receives 40000 as "40000.000000".
        std::string said = post(id, "costs", costs(std::to_string(cs.cost)));
        Profit p = profit(id);
        EXPECT_EQ(p.revenue, cs.revenue) << cs.name;
        EXPECT_EQ(p.profit, cs.profit_value) << cs.name;
        EXPECT_EQ(p.pct, cs.pct) << cs.name;
        EXPECT_EQ(p.basis, cs.basis) << cs.name;
        EXPECT_EQ(p.needs_rate, !cs.revenue) << cs.name;
        if (!cs.profit_value)
            EXPECT_EQ(said, "[Costs saved. Enter the invoice's exchange rate to see the profit in rupees.]");
    }
    // Costs of 40000 + 2000 + 500 = 42500 leave 7500 of 50000, which is 15.0%.
    int64_t id = invoice({.no = "R6", .currency = "INR", .amount = 50000});
    EXPECT_EQ(post(id, "costs", costs("40,000", "2000", "500")), "[Costs saved. Profit: Rs. 7,500.00 (15.0%).]");
    post(id, "benefits", {{"rodtep", "1000"}, {"drawback", "250.5"}, {"status", "claimed"}});
    Profit p = profit(id);
    EXPECT_DOUBLE_EQ(p.benefit, 1250.5);
    // Benefits are kept apart from the plain profit: 7500 + 1000 + 250.5 = 8750.5, while the cost
    // stays 42500.
    EXPECT_EQ(p.profit_with_benefit, 8750.5);
    EXPECT_DOUBLE_EQ(p.cost, 42500);
    // With no revenue there is nothing to divide by, so the sentence gives the loss without a
    // percentage.
    int64_t zero = invoice({.no = "R7", .currency = "INR", .amount = 0});
    EXPECT_EQ(post(zero, "costs", costs("100")), "[Costs saved. Profit: Rs. -100.00.]");
    EXPECT_EQ(post(id, "costs", costs("-1"), false), "[Amounts must be zero or more.]");
}

TEST_F(Shipment, ProfitIsSplitOverProductsByTaxableValue) {
    int64_t a = invoice({.no = "P1", .currency = "INR", .amount = 0});
    // This line and the next differ only in case and blanks. They must merge into one product with
    // a count of 2, shown in the first spelling with its blanks collapsed.
    insert("INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value) VALUES (?, 'Cotton  Yarn', 1, 0, 0)", {a});
    insert("INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value) VALUES (?, 'cotton yarn', 1, 0, 0)", {a});
    // There is no taxable value to split by here, yet the product must still receive the whole
    // revenue of 1000 and the profit of 1000 - 600 = 400.
    exec("UPDATE invoices SET freight = 1000 WHERE id = ?", {a});  // a total of 1000 with no taxable goods
    int64_t b = invoice({.no = "P2", .currency = "INR", .amount = 0});
    // The profit of 400 - 100 = 300 is split 300 to 100 by taxable value, giving 225 and 75. The
    // line without a description gets a name of its own.
    insert("INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value) VALUES (?, 'Silk', 1, 300, 300)", {b});
    insert("INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value) VALUES (?, '', 1, 100, 100)", {b});
    invoice({.no = "P3", .currency = "INR"});  // no costs: left out
    post(a, "costs", costs("600"));
    post(b, "costs", costs("100"));
    auto db = srv().db();
    ProfitRows pr = profit_rows(*db, company_row());
    ASSERT_EQ(pr.rows.size(), 2u);
    EXPECT_EQ(pr.left_out, 1);
    std::vector<std::string> products;
    // Each product is flattened to one string, so a single comparison checks names, counts,
    // amounts and order.
    for (const auto& p : pr.products)
        products.push_back(p.key + " " + std::to_string(p.count) + " " + money(p.revenue) + " " + money(p.profit));
    EXPECT_EQ(products, (std::vector<std::string>{"Cotton Yarn 2 1,000.00 400.00", "Silk 1 300.00 225.00",
                                                  "(no description) 1 100.00 75.00"}));
    // The invoices share one customer, so the group holds 400 + 300 = 700 of profit on 1000 + 400
    // of revenue, which is 50%.
    auto by_customer = profit_groups(pr.rows, "customer");
    ASSERT_EQ(by_customer.size(), 1u);
    EXPECT_DOUBLE_EQ(by_customer[0].profit, 700);
    EXPECT_EQ(by_customer[0].pct, 50.0);
}

TEST_F(Shipment, ExchangeRowsWithoutABookedRateHaveNoGain) {
    int64_t booked = invoice({.no = "X1", .rate = 82.0});
    int64_t bare = invoice({.no = "X2"});
    realization(booked, 100, 83.5, "2025-04-01");
    realization(booked, 100, 81.25, "2026-03-31");
    realization(bare, 100, 83, "2025-05-01");
    // One day after the range asked for below, so only the unbounded call at the end counts it.
    realization(booked, 10, 90, "2026-04-01");
    auto db = srv().db();
    // Both bounds are inclusive: the first realisation falls on the start date and the last one on
    // the end date.
    auto rows = fx_rows(*db, company_row(), "2025-04-01", "2026-03-31");
    ASSERT_EQ(rows.size(), 3u);
    // 100 x (83.5 - 82) = 150 rupees, held as 15000 paise. The third row loses 100 x (82 - 81.25)
    // = 75.
    EXPECT_EQ(rows[0].gain, Money::from_paise(15000));
    EXPECT_EQ(rows[1].gain, std::nullopt);
    EXPECT_EQ(rows[2].gain, Money::from_paise(-7500));
    EXPECT_DOUBLE_EQ(rows[1].inr.to_double(), 8300);
    // A row without a gain joins no group, so May 2025 is absent here and the customer's count
    // below is 2, not 3.
    auto months = group_sum(rows, "month");
    ASSERT_EQ(months.size(), 2u);
    EXPECT_EQ(months[0].key, "2025-04");
    EXPECT_EQ(months[1].key, "2026-03");
    auto customers = group_sum(rows, "customer");
    ASSERT_EQ(customers.size(), 1u);
    EXPECT_DOUBLE_EQ(customers[0].total.to_double(), 75);
    EXPECT_EQ(customers[0].count, 2);
    EXPECT_EQ(fx_rows(*db, company_row()).size(), 4u);

    // The report drops a bound that is not a date.
    auto r = as(owner, company).get("/exports/exchange-gain-loss?start=junk&end=2026-03-31T10:00");
    ASSERT_EQ(r->status, 200);
    // The end bound carried a time, and only its date part is kept.
    EXPECT_TRUE(has(r, "value=\"2026-03-31\""));
    // The end bound really filters: with the realisation of 2026-04-01 the gain would be 80
    // higher.
    EXPECT_TRUE(has(r, "Rs. 75.00"));
}

}  // namespace
